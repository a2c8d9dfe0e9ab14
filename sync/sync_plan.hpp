#pragma once

// The plan of a pass: what to do for each path, from both listings and the journal.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/local_entry.hpp"
#include "sync/remote_entry.hpp"
#include "sync/state_files.hpp"

namespace vantu::sync {

enum class ActionKind {
  MkdirLocal,
  MkdirRemote,
  Download,
  Upload,
  DeleteLocal,
  DeleteRemote,
  Conflict
};

// The name used in progress calls, error messages and activity entries, e.g. "mkdirLocal".
std::string_view action_name(ActionKind kind);

// Where a non-delete kind runs among items of equal depth (mkdirs 0, transfers 1, conflicts 2);
// none for the deletes, which run after everything else, deepest first.
std::optional<int> order_rank(ActionKind kind);

struct SyncAction {
  std::string path;
  ActionKind kind = ActionKind::MkdirLocal;

  bool operator==(const SyncAction&) const = default;
};

// Entity tags compared weakly: a leading "W/" and any surrounding quotation marks are ignored on
// both sides, so a server that answers W/"x" right after a write and "x" later reports no change.
bool same_entity_tag(std::string_view a, std::string_view b);

// The change tests of the plan against the journal's entry. A listed length other than the agreed
// one is a change whatever the tag says: some servers derive their tag from the modification
// time alone.
bool local_changed(const LocalEntry& l, const JournalEntry& j);
bool remote_changed(const RemoteEntry& r, const JournalEntry& j);

// Where the server names an item other than the local folder does, because the two hold the same
// name in different Unicode normalisations: keyed by the path in local naming.
struct RemoteNames {
  std::unordered_map<std::string, std::string> remote_of;

  // The server's path for the item at `path` in local naming: its own pairing, or that of its
  // nearest paired folder with the rest appended unchanged.
  std::string remote_name(std::string_view path) const;
};

// Takes every server item that names the same item as a local one under another normalisation of
// its name (each side holding only one of the forms, in the same folder) under the local name, and
// every item below a folder taken so under that folder's local name, so the plan and the journal
// see one item. Returns how the server names what was renamed.
RemoteNames pair_normalised_names(RemoteListing& remote, const LocalListing& local);

// One action per path that needs one, in byte order of the paths, from comparing both listings
// with the journal of the last completed pass.
std::vector<SyncAction> plan_actions(const RemoteListing& remote, const LocalListing& local,
                                     const Journal& journal);

// The order to carry a plan out in: parents before children and mkdirs before transfers before
// conflicts, then all deletes, children before parents; ties keep the plan's order.
std::vector<SyncAction> order_actions(std::vector<SyncAction> plan);

}  // namespace vantu::sync
