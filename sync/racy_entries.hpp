#pragma once

// Journal entries whose change token vouches for no content, and their check by content.
//
// A server that lists no entity tag gives a change token of time and length, to the second. A
// file written again within the second its token was seen in, with the same length, keeps it.
// Such a racy token is journalled with the SHA-256 of the content both sides held, and the next
// pass that lists the same token compares the server's content with it. Once a listing made after
// that second shows the token and the content still matches, the token is trusted as usual.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"
#include "sync/result.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_plan.hpp"
#include "sync/webdav_client.hpp"

namespace vantu::sync {

// The SHA-256 of the local file at `location`, read while it stays as `listed` (its size and
// last-write time, and unchanged while it is read).
Result<std::string> local_file_digest(const std::filesystem::path& location,
                                      const LocalEntry& listed);

// What the journal may record for `path`, agreed from listings as `agreed`: a token that vouches
// for no content keeps the digest that `before` held for it, or takes that of the local file;
// none when that file cannot be read as listed, since the pair is then in agreement for no one.
std::optional<JournalEntry> with_racy_digest(const std::string& path, JournalEntry agreed,
                                             const RemoteListing& remote, const LocalListing& local,
                                             const Journal& before,
                                             const std::filesystem::path& local_dir);

// For each journal entry with a digest whose file the server still lists with the same token and
// length: the server's content is read and compared. The same: the entry stands, and loses its
// digest when the listing is no longer racy. Another, or a failed read: the entry's tag is
// cleared, so the plan takes the file for changed on the server (a failure is returned as a
// message naming the path). `names` gives the server's own name of each path.
std::vector<std::string> verify_racy_entries(WebDavClient& client, const RemoteListing& remote,
                                             const RemoteNames& names, Journal& journal);

}  // namespace vantu::sync
