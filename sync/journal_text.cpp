#include "sync/journal_text.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "sync/json_text.hpp"

namespace vantu::sync {
namespace {

// Bytes of one file entry besides its path, entity tag and numbers: indents, quotes, field
// names, separators.
constexpr size_t kEntryFrame = 82;
// The same for the digest, when there is one.
constexpr size_t kDigestFrame = 25;

size_t decimal_digits(uint64_t value) {
  size_t digits = 1;
  for (; value >= 10; value /= 10)
    ++digits;
  return digits;
}

// Reserved up front, the text is never copied while it grows.
size_t expected_size(const Journal& journal) {
  size_t size = 2;
  for (const auto& [path, entry] : journal)
    size += kEntryFrame + path.size() + entry.etag.size() + decimal_digits(entry.size) +
            decimal_digits(entry.local_mtime) +
            (entry.content_sha256.empty() ? 0 : kDigestFrame + entry.content_sha256.size());
  return size;
}

void append_text(std::string& out, const std::string& text) {
  bool plain = true;
  bool ascii = true;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
    if (c >= 0x80) ascii = false;
  }
  if (plain && (ascii || base::is_valid_utf8(text))) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Escapes, and the replacement of invalid UTF-8, exactly as pretty_json writes them.
  out += base::compact_json(Json(text));
}

void append_number(std::string& out, uint64_t value) {
  fmt::format_int digits(value);
  out.append(digits.data(), digits.size());
}

// A scalar as an entry's fields see it. "-0" counts as unsigned zero; every other signed number
// is negative and as unusable as a fraction.
struct Scalar {
  enum class Kind { Null, Text, Unsigned, Other };
  Kind kind = Kind::Other;
  std::string* text = nullptr;
  uint64_t number = 0;
};

enum class Field { Type, Etag, Size, LocalMtime, ContentSha256, Unknown };

// The array form has the first four only: journals of older versions held no more.
constexpr std::array<std::string_view, 5> kFieldNames{"type", "etag", "size", "localMtime",
                                                      "contentSha256"};
constexpr size_t kArrayFields = 4;

Field field_named(std::string_view name) {
  for (size_t i = 0; i < kFieldNames.size(); ++i)
    if (name == kFieldNames[i]) return static_cast<Field>(i);
  return Field::Unknown;
}

bool read_kind(std::string_view name, EntryKind& out) {
  if (name == "file") {
    out = EntryKind::File;
  } else if (name == "dir") {
    out = EntryKind::Dir;
  } else {
    return false;
  }
  return true;
}

// Builds the journal from the parser's events. An entry is a record written as an object (any
// key order, unknown keys ignored, "type" required) or as the array of its fields in order (one
// to four of them; the digest only ever as a key). The kind is "file" or "dir", or an object
// holding only that key with the value null. Any event that breaks these rules stops the parse.
class JournalReader : public nlohmann::json_sax<Json> {
 public:
  explicit JournalReader(Journal& journal) : journal_(journal) {}

  bool null() override { return scalar({Scalar::Kind::Null}); }
  bool boolean(bool) override { return scalar({}); }
  bool number_integer(number_integer_t value) override {
    return scalar(value == 0 ? Scalar{Scalar::Kind::Unsigned} : Scalar{});
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar({Scalar::Kind::Unsigned, nullptr, value});
  }
  bool number_float(number_float_t, const string_t&) override { return scalar({}); }
  bool string(string_t& value) override { return scalar({Scalar::Kind::Text, &value}); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    switch (place_) {
      case Place::Journal:
        if (is_recorded(name)) return false;
        path_ = std::move(name);
        return true;
      case Place::Entry:
        return entry_key(name);
      case Place::Kind:
        return ++kind_keys_ == 1 && read_kind(name, entry_.type);
      case Place::Skipped:
        return skipped_.back().insert(std::move(name)).second;
      case Place::Top:
      case Place::Done:
        break;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Where the next event lands: outside the journal object, directly inside it, inside one
  // entry, inside an entry's kind object, or somewhere inside a value of an unknown field.
  enum class Place { Top, Journal, Entry, Kind, Skipped, Done };

  bool is_recorded(const std::string& path) const {
    // Written journals come in byte order: a path after the last one is new without a search.
    if (journal_.empty() || journal_.rbegin()->first < path) return false;
    return journal_.contains(path);
  }

  bool entry_key(std::string& name) {
    field_ = field_named(name);
    if (field_ == Field::Unknown) return unknown_keys_.insert(std::move(name)).second;
    const unsigned bit = 1u << static_cast<unsigned>(field_);
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
  }

  // Moves an array entry on to the field its next element fills; false past the last field.
  bool next_element() {
    if (entry_is_object_) return true;
    if (elements_ == kArrayFields) return false;
    field_ = static_cast<Field>(elements_++);
    return true;
  }

  bool scalar(Scalar value) {
    switch (place_) {
      case Place::Entry:
        return next_element() && field_value(value);
      case Place::Kind:
        return value.kind == Scalar::Kind::Null;
      case Place::Skipped:
        return true;
      case Place::Top:
      case Place::Journal:
      case Place::Done:
        break;
    }
    return false;
  }

  bool field_value(const Scalar& value) {
    switch (field_) {
      case Field::Type:
        return value.kind == Scalar::Kind::Text && read_kind(*value.text, entry_.type);
      case Field::Etag:
        if (value.kind != Scalar::Kind::Text) return false;
        entry_.etag = std::move(*value.text);
        return true;
      case Field::Size:
        return read_number(value, entry_.size);
      case Field::LocalMtime:
        return read_number(value, entry_.local_mtime);
      case Field::ContentSha256:
        if (value.kind != Scalar::Kind::Text) return false;
        entry_.content_sha256 = std::move(*value.text);
        return true;
      case Field::Unknown:
        return true;
    }
    return false;
  }

  static bool read_number(const Scalar& value, uint64_t& out) {
    if (value.kind != Scalar::Kind::Unsigned) return false;
    out = value.number;
    return true;
  }

  bool open(bool object) {
    switch (place_) {
      case Place::Top:
        if (!object) return false;
        place_ = Place::Journal;
        return true;
      case Place::Journal:
        begin_entry(object);
        return true;
      case Place::Entry:
        if (!next_element()) return false;
        if (field_ == Field::Type && object) {
          place_ = Place::Kind;
          kind_keys_ = 0;
          return true;
        }
        if (field_ != Field::Unknown) return false;
        place_ = Place::Skipped;
        skipped_.emplace_back();
        return true;
      case Place::Skipped:
        skipped_.emplace_back();
        return true;
      case Place::Kind:
      case Place::Done:
        break;
    }
    return false;
  }

  bool close() {
    switch (place_) {
      case Place::Journal:
        place_ = Place::Done;
        return true;
      case Place::Entry:
        return end_entry();
      case Place::Kind:
        place_ = Place::Entry;
        return kind_keys_ == 1;
      case Place::Skipped:
        skipped_.pop_back();
        if (skipped_.empty()) place_ = Place::Entry;
        return true;
      case Place::Top:
      case Place::Done:
        break;
    }
    return false;
  }

  void begin_entry(bool object) {
    place_ = Place::Entry;
    entry_ = JournalEntry{};
    entry_is_object_ = object;
    seen_ = 0;
    elements_ = 0;
    if (!unknown_keys_.empty()) unknown_keys_.clear();
  }

  bool end_entry() {
    const bool has_type = entry_is_object_ ? (seen_ & 1u) != 0 : elements_ > 0;
    if (!has_type) return false;
    journal_.emplace_hint(journal_.end(), std::move(path_), std::move(entry_));
    place_ = Place::Journal;
    return true;
  }

  Journal& journal_;
  Place place_ = Place::Top;
  std::string path_;
  JournalEntry entry_;
  bool entry_is_object_ = false;
  Field field_ = Field::Unknown;
  unsigned seen_ = 0;    // known fields of an object entry, one bit each
  size_t elements_ = 0;  // elements of an array entry so far
  std::unordered_set<std::string> unknown_keys_;
  size_t kind_keys_ = 0;
  // Keys of each open object inside an unknown field's value (empty for arrays): a repeat there
  // makes the text as unreadable as one anywhere else.
  std::vector<std::unordered_set<std::string>> skipped_;
};

}  // namespace

std::string journal_text(const Journal& journal) {
  if (journal.empty()) return "{}";
  std::string out;
  out.reserve(expected_size(journal));
  out += '{';
  const char* separator = "\n";
  for (const auto& [path, entry] : journal) {
    out += separator;
    separator = ",\n";
    out += "  ";
    append_text(out, path);
    out += entry.type == EntryKind::Dir ? ": {\n    \"type\": \"dir\",\n"
                                        : ": {\n    \"type\": \"file\",\n";
    if (!entry.etag.empty()) {
      out += "    \"etag\": ";
      append_text(out, entry.etag);
      out += ",\n";
    }
    out += "    \"size\": ";
    append_number(out, entry.size);
    out += ",\n    \"localMtime\": ";
    append_number(out, entry.local_mtime);
    if (!entry.content_sha256.empty()) {
      out += ",\n    \"contentSha256\": ";
      append_text(out, entry.content_sha256);
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

std::optional<Journal> parse_journal(std::string_view text) {
  // The parser itself would skip a byte-order mark; a state file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Journal journal;
  JournalReader reader(journal);
  if (!Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false))
    return std::nullopt;
  return journal;
}

}  // namespace vantu::sync
