#include "shell/gtk/bridge_invoke.hpp"

#include <fmt/format.h>

#include <memory>

#include "shell/core/invoke.hpp"
#include "shell/gtk/bridge_protocol.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/local_scheme.hpp"

namespace vantu::shell {
namespace {

struct BridgeTarget {
  GtkShared* shared;
  std::string label;
};

using MessageRef = std::shared_ptr<WebKitUserMessage>;

void send_reply(const MessageRef& message, const InvokeResponse& response) {
  const std::string text = response.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  GVariant* parameters = g_variant_new(bridge::reply_signature.data(), response.ok, text.c_str());
  WebKitUserMessage* reply = webkit_user_message_new(bridge::reply_message.data(), parameters);
  // A page that has gone away in the meantime simply never sees the reply.
  webkit_user_message_send_reply(message.get(), reply);
}

void refuse(const MessageRef& message, std::string text) {
  send_reply(message, InvokeResponse{false, Json(std::move(text))});
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* raw, gpointer data) {
  if (webkit_user_message_get_name(raw) != bridge::invoke_message) return FALSE;
  const auto* target = static_cast<const BridgeTarget*>(data);
  MessageRef message(WEBKIT_USER_MESSAGE(g_object_ref(raw)), g_object_unref);
  GVariant* parameters = webkit_user_message_get_parameters(raw);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::invoke_signature.data()))) {
    refuse(message, "malformed call");
    return TRUE;
  }
  const char* command = nullptr;
  const char* args_text = nullptr;
  const char* frame_uri = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(parameters, "(&s&s&sb)", &command, &args_text, &frame_uri, &main_frame);

  auto host = target->shared->host.lock();
  if (!host || !target->shared->windows.contains(target->label)) {
    refuse(message, fmt::format("Command {} not allowed by ACL", command));
    return TRUE;
  }
  Json args = Json::parse(args_text, nullptr, false);
  if (args.is_discarded()) {
    refuse(message, fmt::format("invalid args for command {}: not JSON", command));
    return TRUE;
  }
  InvokeRequest request{.command = command,
                        .args = std::move(args),
                        .window = target->label,
                        .webview = target->label,
                        .page_url = frame_uri,
                        .local_page = is_local_page_url(frame_uri),
                        .main_frame = main_frame != FALSE};
  host->invoke(std::move(request),
               [message](InvokeResponse response) { send_reply(message, response); });
  return TRUE;
}

}  // namespace

void connect_command_bridge(WebKitWebView* view, GtkShared& shared, std::string label) {
  g_signal_connect_data(
      view, "user-message-received", G_CALLBACK(on_user_message),
      new BridgeTarget{&shared, std::move(label)},
      [](gpointer data, GClosure*) { delete static_cast<BridgeTarget*>(data); }, GConnectFlags{});
}

}  // namespace vantu::shell
