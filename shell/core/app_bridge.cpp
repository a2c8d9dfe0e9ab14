// The command bridge: every page call is checked (main frame, permissions), then answered by the
// core's own module commands or handed to the program's dispatcher.

#include <fmt/format.h>

#include "shell/core/app_core.hpp"

namespace vantu::shell {

void AppCore::invoke(PageCall call, std::function<void(InvokeResponse)> answer) {
  // Answers may come from a worker; the backend always gets them on the event loop.
  Responder responder(
      call.command, [backend = backend, answer = std::move(answer)](InvokeResponse response) {
        if (backend->is_main_thread()) {
          answer(std::move(response));
          return;
        }
        backend->post(
            [answer, response = std::move(response)]() mutable { answer(std::move(response)); });
      });

  // Who calls and whether the command is theirs are settled before a byte of the arguments is
  // read: a refused call costs a lookup, whatever it carries.
  if (!call.main_frame) {
    responder.reject(
        fmt::format("Command {} not allowed from a frame inside the page", call.command));
    return;
  }
  auto allowed = permissions.decide(CommandCall{.command = call.command,
                                                .window = call.window,
                                                .webview = call.webview,
                                                .local_page = call.local_page,
                                                .page_url = call.page_url});
  if (!allowed) {
    responder.reject(allowed.error());
    return;
  }
  if (call.args_json.size() > max_args_bytes) {
    responder.reject(
        fmt::format("invalid args for command {}: {} bytes, more than the {} a call "
                    "may carry",
                    call.command, call.args_json.size(), max_args_bytes));
    return;
  }
  Json args = Json::parse(call.args_json, nullptr, false);
  if (args.is_discarded()) {
    responder.reject(fmt::format("invalid args for command {}: not JSON", call.command));
    return;
  }
  const InvokeRequest request{.command = std::move(call.command),
                              .args = std::move(args),
                              .window = std::move(call.window),
                              .webview = std::move(call.webview),
                              .page_url = std::move(call.page_url),
                              .local_page = call.local_page,
                              .main_frame = call.main_frame};
  if (handle_shell_command(request, responder)) return;
  const InvokeHandler handler = invoke_handler;
  if (!handler || !handler(handle(), request, responder)) {
    responder.reject(fmt::format("Command {} not found", request.command));
  }
}

void AppCore::deliver(std::string_view window, std::string_view event, const Json& payload) {
  auto ids = page_listeners.listeners(window, event);
  if (ids.empty()) return;
  auto record = find_window(window);
  if (!record || !record->native) return;
  record->native->deliver_event(EventDelivery{std::string(event), payload, std::move(ids)});
}

void AppCore::call_native_listeners(std::string_view event, const Json& payload) {
  for (const auto& listener : native_listeners.listeners(event))
    listener(payload);
}

}  // namespace vantu::shell
