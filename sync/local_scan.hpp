#pragma once

// The listing of the local folder that a pass plans from.

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/local_entry.hpp"

namespace vantu::sync {

// Every item below `local_dir` with its size and last-write time. Symbolic links are listed as
// files and never followed (the folder itself may be one). Names that are not UTF-8 are left
// out with everything below them, as are ".DS_Store", "Thumbs.db" and ".vantu-sync"; what cannot
// be read is left out. A missing folder, or one that is a file, gives an empty listing.
LocalListing scan_local(const std::filesystem::path& local_dir);

// A folder whose contents could not be read, wholly or in part, and why.
struct UnreadableFolder {
  std::string path;  // relative; "" for the root
  std::string error;

  bool operator==(const UnreadableFolder&) const = default;
};

// The same, also naming in `unreadable` (when given) every listed folder whose contents could not
// all be read (it could not be opened, reading its entries failed, or an entry could not be
// looked at for any reason but being gone), and "" for a root that exists but cannot be opened:
// what lies below those is unknown, not absent.
LocalListing scan_local(const std::filesystem::path& local_dir,
                        std::vector<UnreadableFolder>* unreadable);

// Reads a folder's next entry with readdir's contract: null at the end, and null with errno set
// when reading fails.
using ReadDirectoryEntry = std::function<dirent*(DIR*)>;

// The same, with each folder's entries read by `read_entry`.
LocalListing scan_local(const std::filesystem::path& local_dir,
                        std::vector<UnreadableFolder>* unreadable,
                        const ReadDirectoryEntry& read_entry);

// The entry scan_local would list for the item at `location` under the relative `path`, read
// without following links; none when nothing can be found there.
std::optional<LocalEntry> local_entry_at(const std::filesystem::path& location, std::string path);

}  // namespace vantu::sync
