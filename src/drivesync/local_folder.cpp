#include "src/drivesync/local_folder.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/os_error.hpp"
#include "sync/file_io.hpp"

namespace vantu::app {

namespace fs = std::filesystem;

std::expected<void, std::string> prepare_local_folder(const fs::path& folder) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("the local folder {} cannot be used: {}", folder.string(),
                                       base::os_error_text(error.value())));
  if (!fs::exists(status)) {
    fs::create_directories(folder, error);
    if (error)
      return std::unexpected(fmt::format("the local folder {} cannot be created: {}",
                                         folder.string(), base::os_error_text(error.value())));
  } else if (!fs::is_directory(status)) {
    return std::unexpected(fmt::format("the local folder {} is not a folder", folder.string()));
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(fmt::format("the local folder {} is not writable: {}", folder.string(),
                                       base::os_error_text(errno)));
  return {};
}

}  // namespace vantu::app
