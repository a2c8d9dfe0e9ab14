#pragma once

// The one text a failed system call reaches the user in.

#include <string>

namespace vantu::base {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace vantu::base
