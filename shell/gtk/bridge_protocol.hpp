#pragma once

// The messages between a page's web process and its view in the UI process. Shared by the
// web-process extension and the backend, so it needs nothing but the C++ library.

#include <string_view>

namespace vantu::shell::bridge {

// Web process to view: (command, JSON text of the arguments, URI of the calling frame, whether
// that frame is the main frame). Frame facts come from the web process itself, never the page.
inline constexpr std::string_view invoke_message = "invoke";
inline constexpr std::string_view invoke_signature = "(sssb)";

// The view's reply: (true, JSON of the answer) or (false, JSON of the error).
inline constexpr std::string_view reply_message = "reply";
inline constexpr std::string_view reply_signature = "(bs)";

// The name of the native function the extension puts on `__SHELL_INTERNALS__` in every frame:
// transport(command, argsJson, resolve, reject).
inline constexpr std::string_view transport_name = "transport";

}  // namespace vantu::shell::bridge
