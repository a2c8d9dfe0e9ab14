#include "sync/journal_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "base/json.hpp"
#include "base/write_all.hpp"
#include "sync/file_io.hpp"
#include "sync/json_text.hpp"
#include "sync/state_folder.hpp"
#include "sync/state_records.hpp"

namespace vantu::sync {
namespace {

// How often records are flushed to the disk: a crash of the machine may lose the last second of
// them, a killed process none. A flush per action would cost a first pass more than its transfers.
constexpr std::chrono::seconds kFlushEvery{1};

std::string compact(const Json& value) {
  return base::compact_json(value) + "\n";
}

// A record is written once per action: formatted directly rather than built as a document.
std::string json_string(std::string_view text) {
  return base::compact_json(Json(text));
}

std::optional<JournalEntry> entry_from(const Json& record) {
  auto type = record.find("type");
  auto etag = record.find("etag");
  auto size = record.find("size");
  auto mtime = record.find("localMtime");
  if (type == record.end() || !type->is_string() || etag == record.end() || !etag->is_string() ||
      size == record.end() || !size->is_number_unsigned() || mtime == record.end() ||
      !mtime->is_number_unsigned())
    return std::nullopt;
  JournalEntry entry;
  if (*type == "dir") {
    entry.type = EntryKind::Dir;
  } else if (*type != "file") {
    return std::nullopt;
  }
  entry.etag = etag->get<std::string>();
  entry.size = size->get<uint64_t>();
  entry.local_mtime = mtime->get<uint64_t>();
  // Logs of older versions have none: their entries are trusted as they were then.
  if (auto digest = record.find("contentSha256"); digest != record.end()) {
    if (!digest->is_string()) return std::nullopt;
    entry.content_sha256 = digest->get<std::string>();
  }
  return entry;
}

// One record into `replay`; false when the line is not one.
bool take_record(const Json& record, JournalLogReplay& replay) {
  if (!record.is_object() || record.empty()) return false;
  const auto first = record.begin();
  const std::string& key = first.key();
  const Json& value = first.value();
  if (!value.is_string()) return false;
  std::string path = value.get<std::string>();
  if (key == "intent") {
    replay.in_doubt.insert(std::move(path));
    return true;
  }
  ActionResult result;
  if (key == "done") {
    result = entry_from(record);
    if (!result) return false;
  } else if (key != "gone") {
    return false;
  }
  replay.in_doubt.erase(path);
  replay.results.emplace_back(std::move(path), std::move(result));
  return true;
}

}  // namespace

void JournalLogReplay::apply(Journal& journal) const {
  for (const auto& [path, result] : results) {
    if (result) {
      journal.insert_or_assign(path, *result);
    } else {
      journal.erase(path);
    }
  }
}

std::filesystem::path journal_log_path(const std::filesystem::path& local_dir) {
  return state_folder(local_dir) / "journal.log";
}

JournalLogReplay read_journal_log(const std::filesystem::path& local_dir, const Pairing& pairing) {
  JournalLogReplay replay;
  auto text = read_file(journal_log_path(local_dir));
  if (!text) return replay;
  std::string_view rest = *text;
  bool header = true;
  uint64_t length = 0;
  for (size_t end = rest.find('\n'); end != rest.npos; end = rest.find('\n')) {
    Json record = Json::parse(rest.substr(0, end), nullptr, false);
    if (header) {
      auto owner = pairing_from_json(record);
      if (!owner || *owner != pairing) return {};
      header = false;
    } else if (!take_record(record, replay)) {
      break;
    }
    length += end + 1;
    rest.remove_prefix(end + 1);
  }
  replay.good_length = length;
  return replay;
}

JournalLog::JournalLog(std::filesystem::path local_dir, Pairing pairing, uint64_t keep_length)
    : local_dir_(std::move(local_dir)), pairing_(std::move(pairing)), keep_length_(keep_length) {}

JournalLog::JournalLog(JournalLog&&) noexcept = default;
JournalLog::~JournalLog() = default;

Status JournalLog::intent(std::string_view path) {
  return append(fmt::format("{{\"intent\":{}}}\n", json_string(path)));
}

Status JournalLog::result(std::string_view path, const ActionResult& entry) {
  if (!entry) return append(fmt::format("{{\"gone\":{}}}\n", json_string(path)));
  const std::string digest =
      entry->content_sha256.empty()
          ? std::string()
          : fmt::format(",\"contentSha256\":{}", json_string(entry->content_sha256));
  return append(
      fmt::format("{{\"done\":{},\"type\":\"{}\",\"etag\":{},\"size\":{},\"localMtime\":{}{}}}\n",
                  json_string(path), entry->type == EntryKind::Dir ? "dir" : "file",
                  json_string(entry->etag), entry->size, entry->local_mtime, digest));
}

Status JournalLog::append(std::string line) {
  if (!fd_) {
    const auto path = journal_log_path(local_dir_);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(path_error_text(path.parent_path(), error.value()));
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return fail(path_error_text(path, errno));
    // Records after a torn last line would never be read, so the log continues after the last
    // complete one; a log of another pairing starts again.
    if (::ftruncate(fd.get(), static_cast<off_t>(keep_length_)) != 0 ||
        ::lseek(fd.get(), 0, SEEK_END) < 0)
      return fail(path_error_text(path, errno));
    fd_ = std::move(fd);
    if (keep_length_ == 0) line = compact(pairing_to_json(pairing_)) + line;
  }
  if (auto written = base::write_all(fd_.get(), line); !written)
    return fail(path_error_text(journal_log_path(local_dir_), written.error()));
  unflushed_ = true;
  if (std::chrono::steady_clock::now() - last_flush_ >= kFlushEvery) return flush();
  return {};
}

Status JournalLog::flush() {
  if (!fd_ || !unflushed_) return {};
  unflushed_ = false;
  last_flush_ = std::chrono::steady_clock::now();
  if (::fdatasync(fd_.get()) != 0)
    return fail(path_error_text(journal_log_path(local_dir_), errno));
  return {};
}

Status remove_journal_log(const std::filesystem::path& local_dir) {
  if (::unlink(journal_log_path(local_dir).c_str()) != 0 && errno != ENOENT)
    return fail(path_error_text(journal_log_path(local_dir), errno));
  return {};
}

}  // namespace vantu::sync
