// The command bridge: every page call is checked (main frame, permissions), then answered by the
// core's own module commands or handed to the program's dispatcher.

#include <fmt/format.h>

#include "shell/core/app_core.hpp"

namespace vantu::shell {

void AppCore::invoke(InvokeRequest request, std::function<void(InvokeResponse)> answer) {
  // Answers may come from a worker; the backend always gets them on the event loop.
  Responder responder(
      request.command, [backend = backend, answer = std::move(answer)](InvokeResponse response) {
        if (backend->is_main_thread()) {
          answer(std::move(response));
          return;
        }
        backend->post(
            [answer, response = std::move(response)]() mutable { answer(std::move(response)); });
      });

  if (!request.main_frame) {
    responder.reject(
        fmt::format("Command {} not allowed from a frame inside the page", request.command));
    return;
  }
  auto allowed = permissions.decide(CommandCall{.command = request.command,
                                                .window = request.window,
                                                .webview = request.webview,
                                                .local_page = request.local_page,
                                                .page_url = request.page_url});
  if (!allowed) {
    responder.reject(allowed.error());
    return;
  }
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
