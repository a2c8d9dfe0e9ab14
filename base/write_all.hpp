#pragma once

// Writing every byte to a descriptor: after a signal, and after a write that took only part.

#include <expected>
#include <string_view>

namespace vantu::base {

// Writes all of `bytes` to `fd`; on failure the errno of the write that failed. Allocates
// nothing, so the fatal-error path may use it too.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// The same with send(2) on a socket, with MSG_NOSIGNAL: a peer that went away is EPIPE, not a
// SIGPIPE that ends the process.
std::expected<void, int> send_all(int fd, std::string_view bytes);

}  // namespace vantu::base
