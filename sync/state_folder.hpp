#pragma once

// The folder inside the local folder where the client keeps its own state; it is never synced.

#include <filesystem>
#include <string_view>

namespace vantu::sync {

inline constexpr std::string_view kStateFolderName = ".vantu-sync";

inline std::filesystem::path state_folder(const std::filesystem::path& local_dir) {
  return local_dir / kStateFolderName;
}

}  // namespace vantu::sync
