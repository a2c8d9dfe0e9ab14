#include "base/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vantu::base {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

}  // namespace vantu::base
