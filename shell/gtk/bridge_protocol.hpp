#pragma once

// The messages between a page's web process and its view in the UI process. Shared by the
// web-process extension and the backend, so it needs nothing but the C++ library.

#include <cstddef>
#include <string_view>

namespace vantu::shell::bridge {

// Web process to view, when a frame gets a new document: (the document's token, the frame's id,
// the document's own security origin as `self.origin` serialises it, whether the frame is the
// main frame). Sent before any script of that
// document runs, so the view knows the document before its first call.
inline constexpr std::string_view document_message = "document";
inline constexpr std::string_view document_signature = "(stsb)";

// Web process to view: (token of the calling transport's document, command, JSON text of the
// arguments). The view judges the call by what it was told of that document, never by the page.
inline constexpr std::string_view invoke_message = "invoke";
inline constexpr std::string_view invoke_signature = "(sss)";

// Argument text over this many bytes never leaves the web process: carrying and decoding it would
// hold up the UI process's loop before the view could refuse it. The core's bound is the same.
inline constexpr std::size_t max_args_bytes = 64 * 1024;

// The view's reply: (true, JSON of the answer) or (false, JSON of the error).
inline constexpr std::string_view reply_message = "reply";
inline constexpr std::string_view reply_signature = "(bs)";

// The name of the native function the extension puts on `__SHELL_INTERNALS__` in every frame:
// transport(command, argsJson, resolve, reject).
inline constexpr std::string_view transport_name = "transport";

// Tokens are this many random bytes, written as lower-case hex.
inline constexpr std::size_t token_bytes = 16;

}  // namespace vantu::shell::bridge
