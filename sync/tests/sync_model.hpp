#pragma once

// The random two-sided workload of the model test, and the checks that nothing is lost.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/json_text.hpp"
#include "sync/sync_config.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/webdav_server.hpp"

namespace vantu::sync::testing {

// What one side holds at a relative path.
struct ModelItem {
  bool is_dir = false;
  std::string content;

  bool operator==(const ModelItem&) const = default;
};

using ModelTree = std::map<std::string, ModelItem>;

enum class Side { Local, Remote };

// Every item below `root` (the local folder's ".vantu-sync" and the server's ".DAV" left out).
ModelTree read_tree(const std::filesystem::path& root);

// `path` with every " (conflict <stamp>[ n])" mark taken out of its segments: where the content
// of a conflict copy came from.
std::string without_conflict_marks(std::string_view path);
bool has_conflict_mark(std::string_view path);
// The path a conflict copy was made from: its newest mark taken out of its last segment.
std::string copy_origin(const std::string& copy);

// Paths of the client's temporary files anywhere below `root` but the state folder.
std::vector<std::string> temporary_files(const std::filesystem::path& root);

// Takes the last record out of the pass log of `local_dir` when it is an action's result: the
// state a kill leaves right after an action's rename or upload, before its checkpoint.
void drop_last_result(const std::filesystem::path& local_dir);

// One pass's result as the model sees it.
struct PassRecord {
  Result<SyncSummary> result;
  std::vector<std::string> messages;
  std::vector<std::pair<std::string, std::string>> actions;

  bool planned_nothing() const;
};

// The configuration the workload is made for: the account of `server` reached at `server_url`
// (the server's own, or a proxy's in front of it), the local folder `local_dir` and the server's
// folder "Model", with excludes that some of the workload's names fall under.
inline SyncConfig model_config(const WebDavServer& server, std::string server_url,
                               const std::filesystem::path& local_dir) {
  SyncConfig config;
  config.server_url = std::move(server_url);
  config.email = server.email;
  config.password = server.password;
  config.local_dir = local_dir.string();
  config.remote_base = "Model";
  config.excludes = {"*.tmp", "cache"};
  return config;
}

// A random two-sided workload: user operations on the local folder and on the server's data
// folder (which stands for another client), passes, and the checks that must hold after each.
// Everything random comes from `seed`; `log` holds every step so a failing seed can be read and
// replayed.
struct SyncModel {
  SyncModel(uint64_t seed, const WebDavServer& server, SyncConfig config);

  uint64_t seed;
  const WebDavServer& server;
  SyncConfig config;
  std::filesystem::path local_root;
  std::filesystem::path remote_root;
  std::mt19937_64 rng;
  std::vector<std::string> log;
  std::vector<std::string> problems;
  // Whether the operations made while a pass runs also change the server side.
  bool remote_changes_during_pass = false;
  // For the next pass: cut it off the nth time it asks whether to stop (0: never), as a kill
  // between actions would, and with `drop_last_result` also take its last checkpoint back.
  int interrupt_at = 0;
  bool interrupt_drops_last_result = false;

  // Applies `count` random operations, each on one side or on the same path of both.
  void random_operations(int count);
  // One pass; with `during_pass` set, some actions are preceded by a random operation on a path
  // the pass has not yet reached. Checks content, conflict copies and temporary files after it.
  PassRecord pass(bool during_pass);
  // Rewrites in place, with the same size, the server files last written in this second, as
  // another client may right after a listing: servers that list no entity tag give them the same
  // change token as before.
  void rewrite_recent_server_files();
  // Quiet passes until the sides must agree: equal trees and a last pass that planned nothing.
  // Then takes the agreed state as the new journalled state.
  void converge(int quiet_passes);

  // Single user operations, logged and remembered like the random ones.
  void create_file(Side side, const std::string& path);
  void create_dir(Side side, const std::string& path);
  void modify(Side side, const std::string& path, const ModelItem& item);
  void remove(Side side, const std::string& path, const ModelTree& tree);
  ModelTree tree(Side side) const;

  // A number below `bound` from the seed's generator; a line for the log.
  uint64_t pick(uint64_t bound);
  void note(std::string text);
  std::string report() const;

 private:
  struct Version {
    Side side;
    std::string path;
    std::string content;
  };

  const std::filesystem::path& root(Side side) const;
  bool excluded(std::string_view path) const;
  bool chance(double p);
  std::string new_content(size_t filler);
  std::string fresh_path(const ModelTree& tree);

  void operation(Side side, const ModelTree& tree, const std::set<std::string>& avoid);
  void both_sides_operation();
  void rename(Side side, const std::string& from, const std::string& to, const ModelTree& tree);
  void swap_kind(Side side, const std::string& path, const ModelItem& item, const ModelTree& tree);
  void touch(Side side, const std::string& path, const ModelTree& tree);

  void check_kept(const std::vector<Version>& before, const std::set<std::string>& retired,
                  const ModelTree& local_after, const ModelTree& remote_after);
  void check_copies(const SyncSummary& summary, const ModelTree& local_before,
                    const std::map<std::string, std::set<std::string>>& written_during);
  void check_no_temporary_files();
  void check_no_own_work_in_conflict(const SyncSummary& summary);

  std::map<std::string, std::string> journalled_;  // file contents of the last agreed state
  std::set<std::string> touched_[2];               // paths the user changed since then, per side
  std::map<std::string, std::set<std::string>> local_written_;  // during the running pass
  std::set<std::string> retired_;  // "side|path|content" replaced by the user during the pass
  std::vector<Version> new_during_;
  std::set<std::string> reached_by_interrupted_;  // paths acted on by a pass cut off before
  uint64_t next_id_ = 0;
};

// Reads an unsigned number from the environment, or `fallback`.
uint64_t env_number(const char* name, uint64_t fallback);

}  // namespace vantu::sync::testing
