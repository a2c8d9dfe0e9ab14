#pragma once

// The client's own temporary files kept out of the sync, and those left behind removed.

#include <filesystem>
#include <string>
#include <vector>

#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"

namespace vantu::sync {

// Takes the client's temporary files out of a listing: they are never synced either way.
void drop_temporaries(RemoteListing& listing);
void drop_temporaries(LocalListing& listing);

// Removes the temporary files that `local` lists, taking them out of it, and those in the state
// folder. Only for the holder of the folder lock: every one there is then left over from a pass
// or resolution that ended early. Returns a message per file that could not be removed.
std::vector<std::string> remove_stale_temporaries(const std::filesystem::path& local_dir,
                                                  LocalListing& local);

}  // namespace vantu::sync
