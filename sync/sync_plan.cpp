#include "sync/sync_plan.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/relative_path.hpp"
#include "base/utf8.hpp"

namespace vantu::sync {

namespace {

bool is_delete(ActionKind kind) {
  return kind == ActionKind::DeleteLocal || kind == ActionKind::DeleteRemote;
}

std::string_view opaque_tag(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  const size_t first = tag.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return tag.substr(first, tag.find_last_not_of('"') + 1 - first);
}

std::optional<ActionKind> decide(const RemoteEntry* r, const LocalEntry* l, const JournalEntry* j) {
  if (r && l) {
    if (r->is_dir != l->is_dir) return ActionKind::Conflict;
    if (r->is_dir) return std::nullopt;
    // Without a journal entry nothing tells which side is newer, so neither may be overwritten.
    if (!j) return ActionKind::Conflict;
    const bool lc = local_changed(*l, *j);
    const bool rc = remote_changed(*r, *j);
    if (lc && rc) return ActionKind::Conflict;
    if (rc) return ActionKind::Download;
    if (lc) return ActionKind::Upload;
    return std::nullopt;
  }
  if (r) {
    if (r->is_dir) return j ? ActionKind::DeleteRemote : ActionKind::MkdirLocal;
    return j && !remote_changed(*r, *j) ? ActionKind::DeleteRemote : ActionKind::Download;
  }
  if (l) {
    if (l->is_dir) return j ? ActionKind::DeleteLocal : ActionKind::MkdirRemote;
    return j && !local_changed(*l, *j) ? ActionKind::DeleteLocal : ActionKind::Upload;
  }
  return std::nullopt;
}

template <typename Map>
const typename Map::mapped_type* find_entry(const Map& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `name` in NFC. ICU's normalisation data is built into the library, so a failure here means a
// broken installation.
std::string nfc(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) std::abort();
  const icu::UnicodeString normal =
      normalizer->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(name)), status);
  if (U_FAILURE(status)) std::abort();
  std::string out;
  normal.toUTF8String(out);
  return out;
}

using base::name_of;
using base::parent_of;

std::string joined(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder).append("/").append(name);
  return out;
}

// A name that another normalisation can spell differently: valid UTF-8 that is not all ASCII.
bool may_pair(std::string_view name) {
  return !is_ascii(name) && base::is_valid_utf8(name);
}

}  // namespace

std::string RemoteNames::remote_name(std::string_view path) const {
  if (remote_of.empty()) return std::string(path);
  for (std::string_view folder = path;;) {
    auto it = remote_of.find(std::string(folder));
    if (it != remote_of.end()) return it->second + std::string(path.substr(folder.size()));
    const size_t slash = folder.rfind('/');
    if (slash == folder.npos) return std::string(path);
    folder = folder.substr(0, slash);
  }
}

RemoteNames pair_normalised_names(RemoteListing& remote, const LocalListing& local) {
  RemoteNames names;
  // Only paths with other than ASCII can be spelt two ways, and every path below such a folder is
  // one of them; most trees have none.
  std::vector<std::string> spellable;
  for (const auto& [path, entry] : remote)
    if (!is_ascii(path)) spellable.push_back(path);
  if (spellable.empty()) return names;
  // Parents sort before their children, so each folder's local name is known before its items.
  std::ranges::sort(spellable);

  // Items of one folder by normalised name, on each side; a form held twice on a side pairs none.
  std::unordered_map<std::string, std::vector<const std::string*>> local_forms;
  for (const auto& [path, entry] : local) {
    if (may_pair(name_of(path)))
      local_forms[joined(parent_of(path), nfc(name_of(path)))].push_back(&path);
  }
  std::unordered_map<std::string, size_t> remote_forms;
  for (const std::string& path : spellable) {
    if (may_pair(name_of(path))) ++remote_forms[joined(parent_of(path), nfc(name_of(path)))];
  }

  std::unordered_map<std::string, std::string> local_key_of;
  for (const std::string& path : spellable) {
    const std::string_view parent = parent_of(path);
    auto parent_key = local_key_of.find(std::string(parent));
    const std::string_view folder = parent_key == local_key_of.end() ? parent : parent_key->second;
    std::string key = joined(folder, name_of(path));
    if (!local.contains(key) && may_pair(name_of(path))) {
      const std::string form = nfc(name_of(path));
      auto locals = local_forms.find(joined(folder, form));
      if (locals != local_forms.end() && locals->second.size() == 1 &&
          remote_forms[joined(parent, form)] == 1)
        key = *locals->second.front();
    }
    if (key != path && !remote.contains(key)) local_key_of.emplace(path, std::move(key));
  }
  for (auto& [path, key] : local_key_of) {
    auto node = remote.extract(path);
    node.key() = key;
    node.mapped().path = key;
    remote.insert(std::move(node));
    names.remote_of.emplace(std::move(key), path);
  }
  return names;
}

std::string_view action_name(ActionKind kind) {
  switch (kind) {
    case ActionKind::MkdirLocal:
      return "mkdirLocal";
    case ActionKind::MkdirRemote:
      return "mkdirRemote";
    case ActionKind::Download:
      return "download";
    case ActionKind::Upload:
      return "upload";
    case ActionKind::DeleteLocal:
      return "deleteLocal";
    case ActionKind::DeleteRemote:
      return "deleteRemote";
    case ActionKind::Conflict:
      return "conflict";
  }
  std::abort();
}

std::optional<int> order_rank(ActionKind kind) {
  switch (kind) {
    case ActionKind::MkdirLocal:
    case ActionKind::MkdirRemote:
      return 0;
    case ActionKind::Download:
    case ActionKind::Upload:
      return 1;
    case ActionKind::Conflict:
      return 2;
    case ActionKind::DeleteLocal:
    case ActionKind::DeleteRemote:
      return std::nullopt;
  }
  std::abort();
}

bool same_entity_tag(std::string_view a, std::string_view b) {
  return opaque_tag(a) == opaque_tag(b);
}

bool local_changed(const LocalEntry& l, const JournalEntry& j) {
  return l.size != j.size || to_journal_mtime(l.mtime_ms) != j.local_mtime;
}

bool remote_changed(const RemoteEntry& r, const JournalEntry& j) {
  return !same_entity_tag(r.etag, j.etag) || static_cast<uint64_t>(r.size) != j.size;
}

std::vector<SyncAction> plan_actions(const RemoteListing& remote, const LocalListing& local,
                                     const Journal& journal) {
  // The maps' own keys, pointed to: a copy of every path would cost as much as a listing.
  std::vector<const std::string*> paths;
  paths.reserve(remote.size() + local.size() + journal.size());
  for (const auto& [path, entry] : remote)
    paths.push_back(&path);
  for (const auto& [path, entry] : local)
    paths.push_back(&path);
  for (const auto& [path, entry] : journal)
    paths.push_back(&path);
  std::sort(paths.begin(), paths.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const std::string* a, const std::string* b) { return *a == *b; }),
              paths.end());

  std::vector<SyncAction> plan;
  for (const std::string* path : paths) {
    const auto kind =
        decide(find_entry(remote, *path), find_entry(local, *path), find_entry(journal, *path));
    if (kind) plan.push_back({*path, *kind});
  }
  return plan;
}

std::vector<SyncAction> order_actions(std::vector<SyncAction> plan) {
  auto first_delete = std::stable_partition(plan.begin(), plan.end(),
                                            [](const SyncAction& a) { return !is_delete(a.kind); });
  std::stable_sort(plan.begin(), first_delete, [](const SyncAction& a, const SyncAction& b) {
    return std::pair(path_depth(a.path), *order_rank(a.kind)) <
           std::pair(path_depth(b.path), *order_rank(b.kind));
  });
  std::stable_sort(first_delete, plan.end(), [](const SyncAction& a, const SyncAction& b) {
    return path_depth(a.path) > path_depth(b.path);
  });
  return plan;
}

}  // namespace vantu::sync
