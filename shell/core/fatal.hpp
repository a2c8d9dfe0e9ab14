#pragma once

// Fatal errors: a broken invariant ends the process at once, without unwinding or clean-up,
// after one report on the standard error stream naming the thread and the source location.

#include <source_location>
#include <string>
#include <string_view>

namespace vantu::shell {

// Writes "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n" to stderr, then
// std::abort().
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// The report that fatal writes.
std::string fatal_report(std::string_view thread, std::string_view message,
                         const std::source_location& where);

// Names the calling thread for fatal reports (and for the system, cut to 15 bytes).
void set_thread_name(std::string name);
// The name given by set_thread_name; "main" for the process's first thread, "<unnamed>" for
// any other thread that was not named.
std::string thread_name();

}  // namespace vantu::shell
