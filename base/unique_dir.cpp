#include "base/unique_dir.hpp"

#include <cerrno>

namespace vantu::base {

void CloseDir::operator()(DIR* dir) const {
  const int saved = errno;
  ::closedir(dir);
  errno = saved;
}

std::expected<UniqueDir, int> open_dir(UniqueFd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return std::unexpected(errno);
  fd.release();
  return UniqueDir(dir);
}

std::expected<UniqueDir, int> open_dir(const std::filesystem::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(errno);
  return UniqueDir(dir);
}

}  // namespace vantu::base
