#include "sync/temporary_files.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/unique_dir.hpp"
#include "sync/file_io.hpp"
#include "sync/state_folder.hpp"

namespace vantu::sync {

void drop_temporaries(RemoteListing& listing) {
  std::erase_if(listing, [](const auto& item) { return is_temporary_path(item.first); });
}

void drop_temporaries(LocalListing& listing) {
  std::erase_if(listing, [](const auto& item) { return is_temporary_path(item.first); });
}

std::vector<std::string> remove_stale_temporaries(const std::filesystem::path& local_dir,
                                                  LocalListing& local) {
  std::vector<std::string> failures;
  auto remove = [&](const std::filesystem::path& location, std::string_view shown) {
    if (::unlink(location.c_str()) != 0 && errno != ENOENT)
      failures.push_back(fmt::format("remove {}: {}", shown, base::os_error_text(errno)));
  };
  std::erase_if(local, [&](const auto& item) {
    if (!is_temporary_path(item.first)) return false;
    if (!item.second.is_dir) remove(local_dir / item.first, item.first);
    return true;
  });
  const std::filesystem::path state_dir = state_folder(local_dir);
  if (auto dir = base::open_dir(state_dir)) {
    while (const dirent* entry = ::readdir(dir->get())) {
      if (is_temporary_name(entry->d_name))
        remove(state_dir / entry->d_name, fmt::format("{}/{}", kStateFolderName, entry->d_name));
    }
  } else if (dir.error() != ENOENT) {
    failures.push_back(
        fmt::format("read {}: {}", kStateFolderName, base::os_error_text(dir.error())));
  }
  return failures;
}

}  // namespace vantu::sync
