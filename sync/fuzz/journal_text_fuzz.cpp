// The journal reader on arbitrary bytes: never a crash, and what it accepts is written back as
// the JSON writer's own text and read again unchanged. The writer also gets paths and entity tags
// cut from the raw bytes, invalid UTF-8 and control characters included.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/journal_text.hpp"
#include "sync/json_text.hpp"
#include "sync/tests/journal_document.hpp"

namespace {

using namespace vantu::sync;

void check_writer(const Journal& journal) {
  if (journal_text(journal) != pretty_json(journal_document(journal))) std::abort();
}

// Pieces between 0xFF bytes, taken in pairs as path and entity tag.
Journal journal_cut_from(std::string_view bytes) {
  Journal journal;
  uint64_t n = 0;
  while (!bytes.empty()) {
    auto end = bytes.find('\xFF');
    std::string_view path = bytes.substr(0, end);
    bytes.remove_prefix(end == bytes.npos ? bytes.size() : end + 1);
    end = bytes.find('\xFF');
    std::string_view etag = bytes.substr(0, end);
    bytes.remove_prefix(end == bytes.npos ? bytes.size() : end + 1);
    ++n;
    journal[std::string(path)] = {n % 3 == 0 ? EntryKind::Dir : EntryKind::File, std::string(etag),
                                  n * 0x9E3779B97F4A7C15u, ~n};
  }
  return journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_writer(journal_cut_from(bytes));
  auto journal = parse_journal(bytes);
  if (!journal) return 0;
  check_writer(*journal);
  auto again = parse_journal(journal_text(*journal));
  if (!again || *again != *journal) std::abort();
  return 0;
}
