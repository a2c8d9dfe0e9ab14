#pragma once

#include <filesystem>

#include "sync/local_entry.hpp"

namespace vantu::sync {

// Every item below `local_dir` with its size and last-write time. Symbolic links are listed as
// files and never followed (the folder itself may be one). Names that are not UTF-8 are left
// out with everything below them, as are ".DS_Store", "Thumbs.db" and ".vantu-sync"; what cannot
// be read is left out. A missing folder, or one that is a file, gives an empty listing.
LocalListing scan_local(const std::filesystem::path& local_dir);

}  // namespace vantu::sync
