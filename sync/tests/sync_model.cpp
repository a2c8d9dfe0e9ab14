#include "sync/tests/sync_model.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <utility>

#include <gtest/gtest.h>

#include "sync/excludes.hpp"
#include "sync/file_io.hpp"
#include "sync/journal_log.hpp"

namespace vantu::sync::testing {
namespace fs = std::filesystem;

namespace {

const std::regex& conflict_mark() {
  static const std::regex mark(R"( \(conflict \d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ( \d+)?\))");
  return mark;
}

const char* side_name(Side side) {
  return side == Side::Local ? "L" : "R";
}

Side other(Side side) {
  return side == Side::Local ? Side::Remote : Side::Local;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool is_below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

size_t depth(const std::string& path) {
  return path.empty() ? 0 : static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

int64_t mtime_ns(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
}

void set_mtime_ns(const fs::path& path, int64_t ns) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = ns / 1'000'000'000LL;
  times[1].tv_nsec = ns % 1'000'000'000LL;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string content_id(const std::string& content) {
  return content.substr(0, content.find('|'));
}

std::string describe(const ModelTree& tree) {
  std::string out;
  // Two formats, not "=" + content: g++ 12 at -O3 takes that concatenation for an overlapping
  // copy and fails the benchmarks' build.
  for (const auto& [path, item] : tree) {
    if (item.is_dir)
      out += fmt::format(" {}/", path);
    else
      out += fmt::format(" {}={}", path, content_id(item.content));
  }
  return out;
}

}  // namespace

ModelTree read_tree(const fs::path& root) {
  ModelTree tree;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if ((it.depth() == 0 && name == ".vantu-sync") || name == ".DAV") {
      it.disable_recursion_pending();
      continue;
    }
    std::string path = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      tree[path] = ModelItem{true, ""};
    } else {
      tree[path] = ModelItem{false, sync::read_file(it->path()).value_or("<unreadable>")};
    }
  }
  return tree;
}

std::string without_conflict_marks(std::string_view path) {
  return std::regex_replace(std::string(path), conflict_mark(), "");
}

bool has_conflict_mark(std::string_view path) {
  return std::regex_search(std::string(path), conflict_mark());
}

std::string copy_origin(const std::string& copy) {
  size_t slash = copy.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string last = copy.substr(start);
  size_t at = std::string::npos;
  size_t length = 0;
  for (std::sregex_iterator it(last.begin(), last.end(), conflict_mark()), end; it != end; ++it) {
    at = static_cast<size_t>(it->position(0));
    length = static_cast<size_t>(it->length(0));
  }
  if (at == std::string::npos) return copy;
  return copy.substr(0, start) + last.substr(0, at) + last.substr(at + length);
}

std::vector<std::string> temporary_files(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (it.depth() == 0 && name == ".vantu-sync") {
      it.disable_recursion_pending();
      continue;
    }
    // Lexical: a pass under way may rename the file before a lookup on disk could reach it.
    if (is_temporary_name(name))
      found.push_back(it->path().lexically_relative(root).generic_string());
  }
  return found;
}

void drop_last_result(const fs::path& local_dir) {
  const fs::path log = journal_log_path(local_dir);
  auto text = sync::read_file(log);
  if (!text || text->size() < 2) return;
  const size_t start = text->rfind('\n', text->size() - 2);
  if (start == std::string::npos) return;
  const std::string last = text->substr(start + 1);
  if (!last.starts_with(R"({"done")") && !last.starts_with(R"({"gone")")) return;
  if (auto written = write_file_atomic(log, text->substr(0, start + 1)); !written)
    ADD_FAILURE() << "cannot rewrite " << log << ": " << written.error();
}

bool PassRecord::planned_nothing() const {
  if (!result) return false;
  const SyncSummary& s = *result;
  bool counters_zero = s.uploaded == 0 && s.downloaded == 0 && s.deleted_local == 0 &&
                       s.deleted_remote == 0 && s.mkdir_local == 0 && s.mkdir_remote == 0 &&
                       s.conflicts == 0 && s.errors == 0 && s.conflict_copies.empty();
  return counters_zero && actions.empty() &&
         std::find(messages.begin(), messages.end(), "Up to date") != messages.end();
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

SyncModel::SyncModel(uint64_t seed_, const WebDavServer& server_, SyncConfig config_)
    : seed(seed_),
      server(server_),
      config(std::move(config_)),
      local_root(config.local_dir),
      remote_root(server_.path_of(config.remote_base)),
      rng(seed_) {}

const fs::path& SyncModel::root(Side side) const {
  return side == Side::Local ? local_root : remote_root;
}

ModelTree SyncModel::tree(Side side) const {
  return read_tree(root(side));
}

bool SyncModel::excluded(std::string_view path) const {
  return is_excluded(path, config.excludes);
}

uint64_t SyncModel::pick(uint64_t bound) {
  return std::uniform_int_distribution<uint64_t>(0, bound - 1)(rng);
}

bool SyncModel::chance(double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

void SyncModel::note(std::string text) {
  log.push_back(std::move(text));
}

std::string SyncModel::new_content(size_t filler) {
  std::string text = fmt::format("{:06}|", next_id_++);
  for (size_t i = 0; i < filler; ++i)
    text += static_cast<char>('a' + pick(26));
  return text;
}

// A path free on the side of `tree`, at most three levels deep, below the root or a folder.
std::string SyncModel::fresh_path(const ModelTree& tree) {
  static const char* names[] = {"a.txt", "b.txt", "c", "d.md", "x", "y", "Z.txt", "n.tmp", "cache"};
  std::vector<std::string> parents{""};
  for (const auto& [path, item] : tree) {
    if (item.is_dir && depth(path) < 3 && !has_conflict_mark(path)) parents.push_back(path);
  }
  for (int attempt = 0;; ++attempt) {
    std::string parent = parents[pick(parents.size())];
    std::string name = names[pick(std::size(names))];
    if (attempt > 20) name = fmt::format("f{}", next_id_);
    std::string path = parent.empty() ? name : parent + "/" + name;
    if (!tree.contains(path)) return path;
  }
}

void SyncModel::touch(Side side, const std::string& path, const ModelTree& tree) {
  auto& set = touched_[static_cast<int>(side)];
  set.insert(path);
  for (const auto& [other_path, item] : tree) {
    if (is_below(other_path, path)) set.insert(other_path);
  }
}

void SyncModel::create_file(Side side, const std::string& path) {
  std::string content = new_content(pick(200));
  note(fmt::format("{} create {} = {}", side_name(side), path, content_id(content)));
  if (side == Side::Remote) {
    server.write_file(config.remote_base + "/" + path, content);
  } else {
    fs::create_directories(root(side) / fs::path(path).parent_path());
    std::ofstream(root(side) / path, std::ios::binary | std::ios::trunc) << content;
  }
  touched_[static_cast<int>(side)].insert(path);
}

void SyncModel::create_dir(Side side, const std::string& path) {
  note(fmt::format("{} mkdir {}", side_name(side), path));
  if (side == Side::Remote)
    server.make_dir(config.remote_base + "/" + path);
  else
    fs::create_directories(root(side) / path);
  touched_[static_cast<int>(side)].insert(path);
}

// Same length with a later last-write time, or another length with the old time restored: the
// two halves of the change test.
void SyncModel::modify(Side side, const std::string& path, const ModelItem& item) {
  fs::path file = root(side) / path;
  int64_t before = mtime_ns(file);
  bool same_size = item.content.size() >= 7 && chance(0.5);
  size_t filler = item.content.size() >= 7 ? item.content.size() - 7 : 0;
  // With the time kept, the size must differ from the agreed version's too, or a chain of such
  // edits could come back to the agreed size and time, which no pass can tell apart.
  auto agreed = journalled_.find(path);
  size_t agreed_filler = agreed != journalled_.end() && agreed->second.size() >= 7
                             ? agreed->second.size() - 7
                             : filler;
  size_t other_filler = filler;
  while (other_filler == filler || other_filler == agreed_filler)
    other_filler = pick(200);
  std::string content = new_content(same_size ? filler : other_filler);
  note(fmt::format("{} modify {} {} -> {} ({})", side_name(side), path, content_id(item.content),
                   content_id(content), same_size ? "same size, later time" : "time kept"));
  if (side == Side::Remote) {
    server.write_file(config.remote_base + "/" + path, content);
  } else {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  }
  set_mtime_ns(file,
               same_size ? before + static_cast<int64_t>(1000 + pick(5000)) * 1'000'000LL : before);
  touched_[static_cast<int>(side)].insert(path);
}

void SyncModel::rewrite_recent_server_files() {
  const int64_t second = static_cast<int64_t>(::time(nullptr));
  const ModelTree local = tree(Side::Local);
  for (const auto& [path, item] : tree(Side::Remote)) {
    const fs::path file = root(Side::Remote) / path;
    if (item.is_dir || item.content.size() < 7 || excluded(path) ||
        mtime_ns(file) / 1'000'000'000LL != second)
      continue;
    // Where the pass made both sides agree, the local version is the agreed one that this
    // rewrite replaces.
    if (auto held = local.find(path); held != local.end() && held->second == item)
      journalled_[path] = item.content;
    const std::string content = new_content(item.content.size() - 7);
    note(fmt::format("R rewrite {} {} -> {} (same size, same second)", path,
                     content_id(item.content), content_id(content)));
    server.write_file(config.remote_base + "/" + path, content);
    touched_[static_cast<int>(Side::Remote)].insert(path);
  }
}

void SyncModel::remove(Side side, const std::string& path, const ModelTree& tree) {
  note(fmt::format("{} delete {}", side_name(side), path));
  touch(side, path, tree);
  std::error_code ignored;
  fs::remove_all(root(side) / path, ignored);
}

void SyncModel::rename(Side side, const std::string& from, const std::string& to,
                       const ModelTree& tree) {
  note(fmt::format("{} rename {} -> {}", side_name(side), from, to));
  touch(side, from, tree);
  touched_[static_cast<int>(side)].insert(to);
  std::error_code ignored;
  fs::rename(root(side) / from, root(side) / to, ignored);
  for (const auto& [path, item] : tree) {
    if (is_below(path, from))
      touched_[static_cast<int>(side)].insert(to + path.substr(from.size()));
  }
}

void SyncModel::swap_kind(Side side, const std::string& path, const ModelItem& item,
                          const ModelTree& tree) {
  note(fmt::format("{} swap {} to a {}", side_name(side), path, item.is_dir ? "file" : "folder"));
  remove(side, path, tree);
  if (item.is_dir) {
    create_file(side, path);
  } else {
    create_dir(side, path);
    if (chance(0.6)) create_file(side, path + "/a.txt");
  }
}

// One random operation on `side`; paths in `avoid` (and folders above them) are left alone.
void SyncModel::operation(Side side, const ModelTree& tree, const std::set<std::string>& avoid) {
  std::vector<std::string> candidates;
  for (const auto& [path, item] : tree) {
    if (avoid.contains(path)) continue;
    if (!avoid.empty() && has_conflict_mark(path)) continue;
    bool holds_avoided = std::any_of(avoid.begin(), avoid.end(),
                                     [&](const std::string& a) { return is_below(a, path); });
    if (!holds_avoided) candidates.push_back(path);
  }
  bool crowded = tree.size() > 36;
  uint64_t roll = pick(100);
  if (candidates.empty() || (!crowded && roll < 30)) {
    std::string path = fresh_path(tree);
    if (avoid.contains(path)) return;
    if (chance(0.25))
      create_dir(side, path);
    else
      create_file(side, path);
    return;
  }
  const std::string& path = candidates[pick(candidates.size())];
  const ModelItem& item = tree.at(path);
  if (roll < 60) {
    if (item.is_dir) {
      std::string inside = path + "/" + (chance(0.5) ? "a.txt" : "n.tmp");
      if (tree.contains(inside) || depth(inside) > 3 || avoid.contains(inside)) return;
      create_file(side, inside);
    } else {
      modify(side, path, item);
    }
  } else if (roll < 75) {
    remove(side, path, tree);
  } else if (roll < 88) {
    ModelTree without = tree;
    std::erase_if(without, [&](const auto& entry) {
      return entry.first == path || is_below(entry.first, path);
    });
    std::string to = fresh_path(without);
    if (tree.contains(to) || avoid.contains(to) || is_below(to, path) ||
        depth(to) + (item.is_dir ? 1 : 0) > 3)
      return;
    rename(side, path, to, tree);
  } else {
    swap_kind(side, path, item, tree);
  }
}

// One path that both sides hold, changed on each of them.
void SyncModel::both_sides_operation() {
  ModelTree local = tree(Side::Local);
  ModelTree remote = tree(Side::Remote);
  std::vector<std::string> shared;
  for (const auto& [path, item] : local) {
    if (remote.contains(path) && remote.at(path).is_dir == item.is_dir) shared.push_back(path);
  }
  if (shared.empty()) return;
  std::string path = shared[pick(shared.size())];
  note(fmt::format("both sides change {}", path));
  for (Side side : {Side::Local, Side::Remote}) {
    const ModelTree& tree_of = side == Side::Local ? local : remote;
    const ModelItem& item = tree_of.at(path);
    uint64_t roll = pick(10);
    if (roll < 6 && !item.is_dir)
      modify(side, path, item);
    else if (roll < 8)
      remove(side, path, tree_of);
    else
      swap_kind(side, path, item, tree_of);
  }
}

void SyncModel::random_operations(int count) {
  for (int i = 0; i < count; ++i) {
    if (chance(0.15)) {
      both_sides_operation();
      continue;
    }
    Side side = chance(0.5) ? Side::Local : Side::Remote;
    operation(side, tree(side), {});
  }
}

PassRecord SyncModel::pass(bool during_pass) {
  ModelTree local_before = tree(Side::Local);
  ModelTree remote_before = tree(Side::Remote);
  std::vector<Version> versions;
  for (Side side : {Side::Local, Side::Remote}) {
    for (const auto& [path, item] : side == Side::Local ? local_before : remote_before) {
      if (!item.is_dir) versions.push_back({side, path, item.content});
    }
  }
  retired_.clear();
  local_written_.clear();
  new_during_.clear();

  PassRecord record{fail("not run"), {}, {}};
  std::set<std::string> reached;
  SyncProgress progress;
  progress.on_message = [&](std::string_view text) { record.messages.emplace_back(text); };
  progress.on_action = [&](std::string_view kind, std::string_view path) {
    record.actions.emplace_back(kind, path);
    if (kind == "error") return;
    reached.insert(std::string(path));
    if (!during_pass || !chance(0.3)) return;
    Side side = remote_changes_during_pass && chance(0.5) ? Side::Remote : Side::Local;
    ModelTree before = tree(side);
    note(fmt::format("  during {} {}:", kind, path));
    operation(side, before, reached);
    ModelTree after = tree(side);
    for (const auto& [p, item] : before) {
      auto now = after.find(p);
      if (!item.is_dir && (now == after.end() || now->second != item))
        retired_.insert(fmt::format("{}|{}|{}", side_name(side), p, item.content));
    }
    for (const auto& [p, item] : after) {
      auto was = before.find(p);
      if (item.is_dir || (was != before.end() && was->second == item)) continue;
      new_during_.push_back({side, p, item.content});
      if (side == Side::Local) local_written_[p].insert(item.content);
    }
  };
  int asked = 0;
  const int interrupt_at_ = std::exchange(interrupt_at, 0);
  progress.cancelled = [&] { return interrupt_at_ != 0 && ++asked >= interrupt_at_; };
  note(during_pass ? "pass (with changes during it)" : "pass");
  if (interrupt_at_ != 0)
    note(fmt::format("  cut off at question {}{}", interrupt_at_,
                     interrupt_drops_last_result ? ", last checkpoint taken back" : ""));
  record.result = sync_pass(config, progress);
  const bool interrupted = !record.result && record.result.error() == kPassCancelled;
  if (interrupted && interrupt_drops_last_result) drop_last_result(local_root);

  std::string acted;
  for (const auto& [kind, path] : record.actions)
    acted += fmt::format(" {}:{}", kind, path);
  if (record.result) {
    const SyncSummary& s = *record.result;
    note(fmt::format("  ok: up {} down {} delL {} delR {} mkL {} mkR {} conflicts {} errors {};{}",
                     s.uploaded, s.downloaded, s.deleted_local, s.deleted_remote, s.mkdir_local,
                     s.mkdir_remote, s.conflicts, s.errors, acted));
  } else {
    note(fmt::format("  failed: {};{}", record.result.error(), acted));
  }

  std::vector<Version> all = versions;
  all.insert(all.end(), new_during_.begin(), new_during_.end());
  ModelTree local_after = tree(Side::Local);
  ModelTree remote_after = tree(Side::Remote);
  check_kept(all, retired_, local_after, remote_after);
  if (record.result) check_copies(*record.result, local_before, local_written_);
  if (record.result) check_no_own_work_in_conflict(*record.result);
  check_no_temporary_files();
  reached_by_interrupted_.clear();
  if (interrupted) {
    for (const auto& [kind, path] : record.actions) {
      if (kind != "error") reached_by_interrupted_.insert(path);
    }
  }
  return record;
}

// Every version held before (or written during) the pass is somewhere afterwards, at its path or
// in a conflict copy, unless the user replaced it or the other side's user changed or deleted
// the path while this side held the agreed version.
void SyncModel::check_kept(const std::vector<Version>& before, const std::set<std::string>& retired,
                           const ModelTree& local_after, const ModelTree& remote_after) {
  std::map<std::string, std::set<std::string>> found;
  for (const ModelTree* tree_after : {&local_after, &remote_after}) {
    for (const auto& [path, item] : *tree_after) {
      if (!item.is_dir) found[without_conflict_marks(path)].insert(item.content);
    }
  }
  for (const Version& v : before) {
    if (retired.contains(fmt::format("{}|{}|{}", side_name(v.side), v.path, v.content))) continue;
    auto at = found.find(without_conflict_marks(v.path));
    if (at != found.end() && at->second.contains(v.content)) continue;
    auto agreed = journalled_.find(v.path);
    if (agreed != journalled_.end() && agreed->second == v.content) {
      const auto& changed = touched_[static_cast<int>(other(v.side))];
      bool other_changed = false;
      for (std::string p = v.path; !p.empty(); p = parent_of(p))
        other_changed = other_changed || changed.contains(p);
      if (other_changed) continue;
    }
    problems.push_back(fmt::format("content {} of {} on side {} is lost", content_id(v.content),
                                   v.path, side_name(v.side)));
  }
}

// A conflict copy holds the local version byte for byte, and a file copy is on the server too.
void SyncModel::check_copies(const SyncSummary& summary, const ModelTree& local_before,
                             const std::map<std::string, std::set<std::string>>& written_during) {
  ModelTree local_after = tree(Side::Local);
  ModelTree remote_after = tree(Side::Remote);
  for (const std::string& copy : summary.conflict_copies) {
    std::string origin = copy_origin(copy);
    auto local = local_after.find(copy);
    if (local == local_after.end()) {
      problems.push_back(fmt::format("conflict copy {} is missing locally", copy));
      continue;
    }
    auto was = local_before.find(origin);
    if (local->second.is_dir) {
      if (was == local_before.end() || !was->second.is_dir)
        problems.push_back(fmt::format("conflict copy {} is a folder; {} was not", copy, origin));
      continue;
    }
    bool from_before = was != local_before.end() && was->second == local->second;
    auto during = written_during.find(origin);
    bool from_during =
        during != written_during.end() && during->second.contains(local->second.content);
    if (!from_before && !from_during)
      problems.push_back(fmt::format("conflict copy {} holds {}, not the local version of {}", copy,
                                     content_id(local->second.content), origin));
    auto remote = remote_after.find(copy);
    if (remote == remote_after.end() || remote->second != local->second)
      problems.push_back(fmt::format("conflict copy {} differs on the server", copy));
  }
}

// After a pass that was cut off, what it carried out is never a conflict: a copy that holds what
// the path holds now was made of the earlier pass's own transfer.
void SyncModel::check_no_own_work_in_conflict(const SyncSummary& summary) {
  ModelTree local_after = tree(Side::Local);
  for (const std::string& copy : summary.conflict_copies) {
    const std::string origin = copy_origin(copy);
    if (!reached_by_interrupted_.contains(origin)) continue;
    auto kept = local_after.find(copy);
    auto taken = local_after.find(origin);
    if (kept != local_after.end() && taken != local_after.end() && !kept->second.is_dir &&
        kept->second == taken->second)
      problems.push_back(fmt::format(
          "conflict copy {} holds what {} holds: the cut-off pass's own work", copy, origin));
  }
}

void SyncModel::check_no_temporary_files() {
  for (Side side : {Side::Local, Side::Remote}) {
    for (const auto& path : temporary_files(root(side)))
      problems.push_back(fmt::format("temporary file {} left on side {}", path, side_name(side)));
  }
}

void SyncModel::converge(int quiet_passes) {
  PassRecord last{fail("not run"), {}, {}};
  for (int i = 0; i < quiet_passes; ++i) {
    last = pass(false);
    if (!last.result) problems.push_back("a quiet pass failed: " + last.result.error());
  }
  ModelTree local = tree(Side::Local);
  ModelTree remote = tree(Side::Remote);
  for (ModelTree* side : {&local, &remote})
    std::erase_if(*side, [&](const auto& entry) { return excluded(entry.first); });
  if (local != remote)
    problems.push_back(fmt::format("sides differ after {} quiet passes:\n  L:{}\n  R:{}",
                                   quiet_passes, describe(local), describe(remote)));
  if (!last.planned_nothing())
    problems.push_back(
        fmt::format("the last of {} quiet passes still did something", quiet_passes));
  journalled_.clear();
  for (const auto& [path, item] : local) {
    if (!item.is_dir) journalled_[path] = item.content;
  }
  touched_[0].clear();
  touched_[1].clear();
  note("agreed:" + describe(local));
}

std::string SyncModel::report() const {
  std::string text = fmt::format("seed {} (replay with VANTU_MODEL_SEED={})\n", seed, seed);
  for (const auto& problem : problems)
    text += "PROBLEM: " + problem + "\n";
  text += "steps:\n";
  for (const auto& line : log)
    text += "  " + line + "\n";
  return text;
}

}  // namespace vantu::sync::testing
