// The module commands the core answers itself: events, application facts and notifications.
//   plugin:event|listen {event} -> listener id      plugin:event|unlisten {eventId} -> null
//   plugin:event|emit {event, payload?} -> null     plugin:event|emit_to {target, event, payload?}
//   plugin:app|version, name, identifier -> text
//   plugin:notification|is_permission_granted -> boolean, request_permission -> "granted" or
//   "denied", notify {title, body?} -> null

#include <fmt/format.h>

#include <map>

#include "shell/core/app_core.hpp"
#include "shell/core/notifications.hpp"

namespace vantu::shell {
namespace {

using Command = void (*)(AppCore&, const InvokeRequest&, const Responder&);

Json payload_arg(const InvokeRequest& request) {
  if (!request.args.is_object()) return nullptr;
  auto found = request.args.find("payload");
  return found == request.args.end() ? Json(nullptr) : *found;
}

void event_listen(AppCore& core, const InvokeRequest& request, const Responder& responder) {
  auto event = required_arg<std::string>(request, "event");
  if (!event) return responder.reject(event.error());
  responder.resolve(core.page_listeners.listen(request.window, std::move(*event)));
}

void event_unlisten(AppCore& core, const InvokeRequest& request, const Responder& responder) {
  auto id = required_arg<std::uint32_t>(request, "eventId");
  if (!id) return responder.reject(id.error());
  core.page_listeners.unlisten(request.window, *id);
  responder.resolve(nullptr);
}

void event_emit(AppCore& core, const InvokeRequest& request, const Responder& responder) {
  auto event = required_arg<std::string>(request, "event");
  if (!event) return responder.reject(event.error());
  const Json payload = payload_arg(request);
  for (const auto& window : core.page_listeners.windows_listening(*event))
    core.deliver(window, *event, payload);
  core.call_native_listeners(*event, payload);
  responder.resolve(nullptr);
}

void event_emit_to(AppCore& core, const InvokeRequest& request, const Responder& responder) {
  auto target = required_arg<std::string>(request, "target");
  if (!target) return responder.reject(target.error());
  auto event = required_arg<std::string>(request, "event");
  if (!event) return responder.reject(event.error());
  core.deliver(*target, *event, payload_arg(request));
  responder.resolve(nullptr);
}

void app_version(AppCore& core, const InvokeRequest&, const Responder& responder) {
  responder.resolve(core.context.info.version);
}

void app_name(AppCore& core, const InvokeRequest&, const Responder& responder) {
  responder.resolve(core.context.info.name);
}

void app_identifier(AppCore& core, const InvokeRequest&, const Responder& responder) {
  responder.resolve(core.context.info.identifier);
}

void notification_is_granted(AppCore& core, const InvokeRequest&, const Responder& responder) {
  responder.resolve(core.states->get<NotificationSink>() != nullptr);
}

void notification_request(AppCore& core, const InvokeRequest&, const Responder& responder) {
  responder.resolve(core.states->get<NotificationSink>() ? "granted" : "denied");
}

void notification_notify(AppCore& core, const InvokeRequest& request, const Responder& responder) {
  auto title = required_arg<std::string>(request, "title");
  if (!title) return responder.reject(title.error());
  auto body = optional_arg<std::string>(request, "body");
  if (!body) return responder.reject(body.error());
  auto sink = core.states->get<NotificationSink>();
  if (!sink) return responder.reject("notifications are not available");
  auto shown = sink->show(*title, body->value_or(""));
  if (!shown) return responder.reject(shown.error());
  responder.resolve(nullptr);
}

const std::map<std::string, Command, std::less<>>& shell_commands() {
  static const std::map<std::string, Command, std::less<>> commands = {
      {"plugin:event|listen", event_listen},
      {"plugin:event|unlisten", event_unlisten},
      {"plugin:event|emit", event_emit},
      {"plugin:event|emit_to", event_emit_to},
      {"plugin:app|version", app_version},
      {"plugin:app|name", app_name},
      {"plugin:app|identifier", app_identifier},
      {"plugin:notification|is_permission_granted", notification_is_granted},
      {"plugin:notification|request_permission", notification_request},
      {"plugin:notification|notify", notification_notify},
  };
  return commands;
}

}  // namespace

bool AppCore::handle_shell_command(const InvokeRequest& request, const Responder& responder) {
  auto found = shell_commands().find(request.command);
  if (found == shell_commands().end()) return false;
  found->second(*this, request, responder);
  return true;
}

}  // namespace vantu::shell
