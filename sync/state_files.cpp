#include "sync/state_files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "sync/file_io.hpp"
#include "sync/journal_text.hpp"
#include "sync/json_text.hpp"
#include "sync/state_folder.hpp"
#include "sync/state_records.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;

// The file's JSON value, or none when it is missing, unreadable or not exactly one JSON value.
std::optional<Json> read_state_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto value = parse_json_strict(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Status save_state_text(const fs::path& local_dir, const fs::path& path, std::string_view text) {
  std::error_code error;
  fs::create_directories(state_folder(local_dir), error);
  if (error) return fail(path_error_text(state_folder(local_dir), error.value()));
  if (auto written = write_state_file(path, text); !written)
    return fail(fmt::format("{}: {}", path.string(), written.error()));
  return {};
}

Status save_state(const fs::path& local_dir, const fs::path& path, const Json& value) {
  return save_state_text(local_dir, path, pretty_json(value));
}

}  // namespace

ActivityEntry ActivityEntry::make(uint64_t ts_ms, std::string kind, std::string path) {
  return ActivityEntry{ts_ms, std::move(kind), std::move(path), {}};
}

fs::path journal_path(const fs::path& local_dir) {
  return state_folder(local_dir) / "journal.json";
}
fs::path pairing_path(const fs::path& local_dir) {
  return state_folder(local_dir) / "pairing.json";
}
fs::path activity_path(const fs::path& local_dir) {
  return state_folder(local_dir) / "activity.json";
}
fs::path conflicts_path(const fs::path& local_dir) {
  return state_folder(local_dir) / "conflicts.json";
}
fs::path reported_path(const fs::path& local_dir) {
  return state_folder(local_dir) / "reported.json";
}

// The journal is the one large state file: it is read and written without a JSON document in
// between.
Journal load_journal(const fs::path& local_dir) {
  auto text = read_file(journal_path(local_dir));
  if (!text) return {};
  return parse_journal(*text).value_or(Journal{});
}

std::optional<Pairing> load_pairing(const fs::path& local_dir) {
  auto value = read_state_json(pairing_path(local_dir));
  if (!value) return std::nullopt;
  auto pairing = pairing_from_json(*value);
  if (!pairing) return std::nullopt;
  return std::move(*pairing);
}

std::vector<ActivityEntry> load_activity(const fs::path& local_dir) {
  auto value = read_state_json(activity_path(local_dir));
  if (!value) return {};
  return activity_from_json(*value).value_or(std::vector<ActivityEntry>{});
}

std::vector<Conflict> load_conflicts(const fs::path& local_dir) {
  auto value = read_state_json(conflicts_path(local_dir));
  if (!value) return {};
  return conflicts_from_json(*value).value_or(std::vector<Conflict>{});
}

std::vector<ReportedItem> load_reported(const fs::path& local_dir) {
  auto value = read_state_json(reported_path(local_dir));
  if (!value) return {};
  return reported_from_json(*value).value_or(std::vector<ReportedItem>{});
}

Status save_journal(const fs::path& local_dir, const Journal& journal) {
  return save_state_text(local_dir, journal_path(local_dir), journal_text(journal));
}

Status save_pairing(const fs::path& local_dir, const Pairing& pairing) {
  return save_state(local_dir, pairing_path(local_dir), pairing_to_json(pairing));
}

Status save_conflicts(const fs::path& local_dir, const std::vector<Conflict>& list) {
  return save_state(local_dir, conflicts_path(local_dir), conflicts_to_json(list));
}

Status save_reported(const fs::path& local_dir, const std::vector<ReportedItem>& items) {
  return save_state(local_dir, reported_path(local_dir), reported_to_json(items));
}

Status append_activity(const fs::path& local_dir, const std::vector<ActivityEntry>& entries) {
  if (entries.empty()) return {};
  auto log = load_activity(local_dir);
  log.insert(log.end(), entries.begin(), entries.end());
  if (log.size() > kActivityLimit)
    log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kActivityLimit));
  return save_state(local_dir, activity_path(local_dir), activity_to_json(log));
}

Status merge_conflicts(const fs::path& local_dir, const std::vector<Conflict>& new_conflicts) {
  if (new_conflicts.empty()) return {};
  auto list = load_conflicts(local_dir);
  for (const auto& conflict : new_conflicts) {
    remove_conflict(list, conflict.path);
    list.push_back(conflict);
  }
  return save_conflicts(local_dir, list);
}

void remove_conflict(std::vector<Conflict>& list, std::string_view path) {
  std::erase_if(list, [&](const Conflict& conflict) { return conflict.path == path; });
}

Status write_state_file(const fs::path& path, std::string_view text) {
  return write_file_atomic(path, text);
}

}  // namespace vantu::sync
