#include "sync/temporary_files.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "sync/file_io.hpp"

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
  const std::filesystem::path state_dir = local_dir / ".vantu-sync";
  if (DIR* dir = ::opendir(state_dir.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (is_temporary_name(entry->d_name))
        remove(state_dir / entry->d_name, fmt::format(".vantu-sync/{}", entry->d_name));
    }
    ::closedir(dir);
  } else if (errno != ENOENT) {
    failures.push_back(fmt::format("read .vantu-sync: {}", base::os_error_text(errno)));
  }
  return failures;
}

}  // namespace vantu::sync
