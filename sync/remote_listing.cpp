#include "sync/remote_listing.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "base/relative_path.hpp"
#include "base/utf8.hpp"
#include "sync/http_date.hpp"

namespace vantu::sync {

namespace {

std::string tag_regex(std::string_view tag) {
  return fmt::format(R"((?is)<(?:\w+:)?{}\b[^>]*>(.*?)</(?:\w+:)?{}>)", tag, tag);
}

pcre2_code* compile(const std::string& pattern, uint32_t options = 0) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | options, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "listing pattern %s does not compile at %zu: %s\n", pattern.c_str(),
                 static_cast<size_t>(offset), reinterpret_cast<const char*>(message));
    std::abort();
  }
  // Without JIT support the interpreter gives the same matches, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

enum Tag { kHref, kEtag, kLength, kModified, kTagCount };

// Compiled on first use and kept for the life of the process; matching only reads them.
struct Patterns {
  pcre2_code* response = compile(R"((?is)<(?:\w+:)?response\b.*?</(?:\w+:)?response>)");
  // A collection element in any form: self-closing or open, with attributes; group 1 is its
  // prefix. Its namespace is looked up in the declarations.
  pcre2_code* collection = compile(R"((?i)<(?:([\w.-]+):)?collection(?=[\s/>])[^>]*>)");
  pcre2_code* declaration = compile(R"re(xmlns(?::([\w.-]+))?\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  pcre2_code* tags[kTagCount] = {
      compile(tag_regex("href"), PCRE2_USE_OFFSET_LIMIT),
      compile(tag_regex("getetag"), PCRE2_USE_OFFSET_LIMIT),
      compile(tag_regex("getcontentlength"), PCRE2_USE_OFFSET_LIMIT),
      compile(tag_regex("getlastmodified"), PCRE2_USE_OFFSET_LIMIT),
  };
  // The closing tags of the patterns above, found in one pass so that the lazy patterns are
  // only ever run where their closing tag exists (group 1 = response, 2.. = the tags).
  pcre2_code* closing = compile(
      R"((?i)</(?:\w+:)?(?:(response)|(href)|(getetag)|(getcontentlength)|(getlastmodified))>)");
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Match data and limits of one parse; the compiled patterns stay shared and unchanged.
struct Matcher {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data{
      pcre2_match_data_create(8, nullptr), &pcre2_match_data_free};
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context{
      pcre2_match_context_create(nullptr), &pcre2_match_context_free};

  // The first failure of a match. Once set, nothing more matches: what the answer holds beyond
  // the failure is unknown, and the answer must not be used.
  std::string error;

  explicit Matcher(uint32_t match_limit) {
    if (context) pcre2_set_match_limit(context.get(), match_limit);
  }

  // The first match in subject[start, end) that starts at or before `last_start`.
  bool find(const pcre2_code* code, std::string_view subject, size_t start,
            size_t last_start = PCRE2_UNSET) {
    if (!error.empty()) return false;
    if (!data || !context) {
      error = "out of memory";
      return false;
    }
    pcre2_set_offset_limit(context.get(), last_start);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, PCRE2_NO_UTF_CHECK, data.get(), context.get());
    if (rc > 0) return true;
    // A resource limit reached is no end of the matches.
    if (rc != PCRE2_ERROR_NOMATCH) {
      PCRE2_UCHAR message[256];
      if (pcre2_get_error_message(rc, message, sizeof message) < 0)
        error = fmt::format("PCRE2 error {}", rc);
      else
        error = reinterpret_cast<const char*>(message);
    }
    return false;
  }

  std::optional<Span> group(int number) const {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (static_cast<uint32_t>(number) >= pcre2_get_ovector_count(data.get())) return {};
    if (ovector[2 * number] == PCRE2_UNSET) return {};
    return Span{ovector[2 * number], ovector[2 * number + 1]};
  }
};

// Every closing tag of the response element and of the three tags, in text order per kind.
struct ClosingTags {
  std::vector<Span> response;
  std::vector<Span> tags[kTagCount];
};

ClosingTags find_closing_tags(Matcher& matcher, std::string_view text) {
  ClosingTags found;
  size_t at = 0;
  while (matcher.find(patterns().closing, text, at)) {
    const Span whole = *matcher.group(0);
    if (matcher.group(1)) {
      found.response.push_back(whole);
    } else {
      for (int tag = 0; tag < kTagCount; ++tag) {
        if (matcher.group(2 + tag)) found.tags[tag].push_back(whole);
      }
    }
    at = whole.end;
  }
  return found;
}

// The last span of `spans` that lies wholly inside `block`.
std::optional<Span> last_inside(const std::vector<Span>& spans, Span block) {
  auto after = std::upper_bound(spans.begin(), spans.end(), block.end,
                                [](size_t end, const Span& span) { return end < span.end; });
  if (after == spans.begin()) return {};
  const Span last = *(after - 1);
  if (last.begin < block.begin) return {};
  return last;
}

// Group 1 of the first match of a tag pattern in the block. The match, if any, ends at or before
// the tag's last closing tag, and starts before the last ">" ahead of it (an opening tag that
// reaches past that ">" swallows the closing tag and cannot match). Searching only there gives
// the same first match while keeping hostile blocks with many unclosed tags linear.
std::string capture_tag(Matcher& matcher, Tag tag, std::string_view text, Span block,
                        const ClosingTags& closing) {
  const std::optional<Span> last = last_inside(closing.tags[tag], block);
  if (!last) return {};
  const std::string_view before = text.substr(block.begin, last->begin - block.begin);
  const size_t last_gt = before.rfind('>');
  if (last_gt == std::string_view::npos) return {};
  const std::string_view subject = text.substr(block.begin, last->end - block.begin);
  if (!matcher.find(patterns().tags[tag], subject, 0, last_gt)) return {};
  const Span content = *matcher.group(1);
  return std::string(subject.substr(content.begin, content.end - content.begin));
}

// A decimal signed 64-bit number: an optional sign, then ASCII digits only, within range.
// Anything else is 0.
int64_t parse_length(std::string_view text) {
  text = base::trim_unicode_space(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character of an XML reference ("amp", "#x41", "#65"), if it names one allowed in XML.
std::optional<char32_t> reference_value(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name.size() < 2 || name[0] != '#') return {};
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return {};
  char32_t value = 0;
  for (char c : digits) {
    const int digit = hex ? base::hex_digit_value(c) : (base::is_ascii_digit(c) ? c - '0' : -1);
    if (digit < 0) return {};
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
  }
  const bool allowed = value == 0x9 || value == 0xA || value == 0xD ||
                       (value >= 0x20 && value <= 0xD7FF) || (value >= 0xE000 && value <= 0xFFFD) ||
                       (value >= 0x10000 && value <= 0x10FFFF);
  if (!allowed) return {};
  return value;
}

// Servers escape "&" in an href as "&amp;" (Apache does); the name holds the character itself.
// A reference that names no allowed character stays as written.
std::string decode_references(std::string_view text) {
  constexpr size_t kLongestReference = 12;  // "&#x0010FFFF;"
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const size_t semicolon = text.substr(amp, kLongestReference).find(';');
    const std::optional<char32_t> value =
        semicolon == std::string_view::npos ? std::nullopt
                                            : reference_value(text.substr(amp + 1, semicolon - 1));
    if (value) {
      append_utf8(out, *value);
      i = amp + semicolon + 1;
    } else {
      out.push_back('&');
      i = amp + 1;
    }
  }
  return out;
}

// The path of an href relative to the remote folder, or none when the block is to be skipped.
std::optional<std::string> relative_path(std::string_view href,
                                         std::span<const std::string> base_segments) {
  constexpr std::string_view kDrives = "/dav/files/";
  const size_t drives = href.find(kDrives);
  if (drives == std::string_view::npos) return {};
  std::string_view rest = href.substr(drives + kDrives.size());
  const size_t user_end = rest.find('/');
  rest = user_end == std::string_view::npos ? std::string_view() : rest.substr(user_end + 1);

  std::vector<std::string> segments;
  const bool usable = base::for_each_segment(rest, [&](std::string_view piece) {
    std::string segment = base::percent_decode_utf8(piece);
    if (segment == "." || segment == ".." || segment.find_first_of("/\\") != std::string::npos)
      return false;
    segments.push_back(std::move(segment));
    return true;
  });
  if (!usable) return {};

  if (segments.size() < base_segments.size() ||
      !std::equal(base_segments.begin(), base_segments.end(), segments.begin())) {
    return {};
  }
  std::string path;
  for (size_t i = base_segments.size(); i < segments.size(); ++i) {
    if (!path.empty()) path += '/';
    path += segments[i];
  }
  return path;
}

// The namespace declarations of an answer by prefix ("" for the default one), in text order.
struct Declarations {
  std::unordered_map<std::string, std::vector<std::pair<size_t, std::string>>> by_prefix;

  static Declarations of(Matcher& matcher, std::string_view text) {
    Declarations found;
    size_t at = 0;
    while (matcher.find(patterns().declaration, text, at)) {
      const Span whole = *matcher.group(0);
      const std::optional<Span> prefix = matcher.group(1);
      const std::optional<Span> uri = matcher.group(2) ? matcher.group(2) : matcher.group(3);
      auto piece = [&](std::optional<Span> span) {
        return span ? std::string(text.substr(span->begin, span->end - span->begin))
                    : std::string();
      };
      found.by_prefix[piece(prefix)].emplace_back(whole.begin, piece(uri));
      at = whole.end;
    }
    return found;
  }

  // The namespace of `prefix` in force at `at` (the last declaration before it, scopes aside);
  // none when the answer never declares it.
  const std::string* at(const std::string& prefix, size_t at) const {
    auto it = by_prefix.find(prefix);
    if (it == by_prefix.end()) return nullptr;
    const auto& list = it->second;
    auto after = std::upper_bound(list.begin(), list.end(), at,
                                  [](size_t pos, const auto& item) { return pos < item.first; });
    return after == list.begin() ? nullptr : &(after - 1)->second;
  }
};

// Per parse: the match state, the closing tags and, once a collection element needs them, the
// namespace declarations.
struct ParseState {
  std::string_view text;
  Matcher& matcher;
  ClosingTags closing;
  std::optional<Declarations> declarations;
};

// Whether the block holds a collection element of the DAV: namespace. An undeclared prefix (not
// well-formed XML, but sent by some servers) is taken as DAV:.
bool holds_collection(ParseState& answer, Span block) {
  const std::string_view block_text = answer.text.substr(block.begin, block.end - block.begin);
  size_t at = 0;
  while (answer.matcher.find(patterns().collection, block_text, at)) {
    const Span element = *answer.matcher.group(0);
    const std::optional<Span> prefix = answer.matcher.group(1);
    at = element.end;
    if (!answer.declarations) answer.declarations = Declarations::of(answer.matcher, answer.text);
    const std::string name =
        prefix ? std::string(block_text.substr(prefix->begin, prefix->end - prefix->begin)) : "";
    const std::string* space = answer.declarations->at(name, block.begin + element.end);
    if (space == nullptr || *space == "DAV:") return true;
  }
  return false;
}

// Whether the block has status elements ("HTTP/1.1 403 Forbidden") and none reads 2xx.
bool refused_block(std::string_view block) {
  bool any = false;
  for (size_t at = block.find("status>"); at != block.npos; at = block.find("status>", at)) {
    const size_t open = block.rfind('<', at);
    at += 7;
    if (open == block.npos || block[open + 1] == '/') continue;
    const std::string_view name = block.substr(open + 1, at - 1 - (open + 1));
    if (name != "status" && !name.ends_with(":status")) continue;
    any = true;
    std::string_view text = block.substr(at);
    text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
    const size_t space = text.find(' ');
    if (text.starts_with("HTTP/") && space != text.npos && space + 1 < text.size() &&
        text[space + 1] == '2')
      return false;
  }
  return any;
}

enum class BlockName { Unusable, Self, Other };

BlockName read_block(ParseState& answer, Span block, std::span<const std::string> base_segments,
                     std::string_view folder, RemoteEntry& entry) {
  Matcher& matcher = answer.matcher;
  const std::string href =
      decode_references(capture_tag(matcher, kHref, answer.text, block, answer.closing));
  if (href.empty()) return BlockName::Unusable;
  std::optional<std::string> path = relative_path(href, base_segments);
  if (!path) return BlockName::Unusable;
  const bool self = *path == folder;
  if (path->empty() && !self) return BlockName::Unusable;

  entry.path = std::move(*path);
  entry.is_dir = holds_collection(answer, block);
  std::string etag = capture_tag(matcher, kEtag, answer.text, block, answer.closing);
  const size_t first = etag.find_first_not_of('"');
  entry.etag = first == std::string::npos
                   ? std::string()
                   : etag.substr(first, etag.find_last_not_of('"') + 1 - first);
  const std::string length = capture_tag(matcher, kLength, answer.text, block, answer.closing);
  entry.size = parse_length(length);
  // Without a tag a server edit would go unseen; the listed time and length stand in for it.
  if (entry.etag.empty() && !entry.is_dir) {
    const std::string modified =
        capture_tag(matcher, kModified, answer.text, block, answer.closing);
    entry.etag = fmt::format("{}{} {}", kChangeTokenPrefix, base::trim_unicode_space(modified),
                             base::trim_unicode_space(length));
  }
  return self ? BlockName::Self : BlockName::Other;
}

}  // namespace

Result<Multistatus> parse_multistatus(std::string_view body,
                                      std::span<const std::string> base_segments,
                                      std::string_view folder) {
  // The guards in the callers keep every match linear in its subject, so the step limit only
  // exists to end runaway matching; it must not cut a large but ordinary answer short.
  return parse_multistatus(body, base_segments, folder, std::numeric_limits<uint32_t>::max());
}

Result<Multistatus> parse_multistatus(std::string_view body,
                                      std::span<const std::string> base_segments,
                                      std::string_view folder, uint32_t match_limit) {
  std::string repaired;
  Matcher matcher(match_limit);
  ParseState answer{.text = body, .matcher = matcher};
  if (!base::is_valid_utf8(body)) {
    repaired = base::replace_invalid_utf8(body);
    answer.text = repaired;
  }
  answer.closing = find_closing_tags(answer.matcher, answer.text);
  Multistatus parsed;
  if (!matcher.error.empty()) return fail("the answer could not be read: " + matcher.error);
  if (answer.closing.response.empty()) return parsed;
  // Every response opening before the last closing tag finds a closing tag; openings after it
  // cannot match, and searching past it would rescan the rest of the text once per opening.
  const std::string_view searched = answer.text.substr(0, answer.closing.response.back().end);
  size_t at = 0;
  while (answer.matcher.find(patterns().response, searched, at)) {
    const Span block = *answer.matcher.group(0);
    at = block.end;
    RemoteEntry entry;
    switch (read_block(answer, block, base_segments, folder, entry)) {
      case BlockName::Unusable:
        ++parsed.unusable;
        break;
      case BlockName::Self:
        parsed.self = std::move(entry);
        parsed.self_refused =
            refused_block(answer.text.substr(block.begin, block.end - block.begin));
        break;
      case BlockName::Other:
        parsed.entries.push_back(std::move(entry));
        break;
    }
  }
  if (!matcher.error.empty()) return fail("the answer could not be read: " + matcher.error);
  return parsed;
}

namespace {

// A token is "listed <getlastmodified> <getcontentlength>", and the length holds no blank.
void mark_if_racy(RemoteEntry& entry, int64_t answered_at) {
  if (entry.is_dir || !is_change_token(entry.etag)) return;
  const std::string_view token = std::string_view(entry.etag).substr(kChangeTokenPrefix.size());
  const size_t blank = token.rfind(' ');
  const std::optional<int64_t> modified =
      blank == token.npos ? std::nullopt : parse_http_date(token.substr(0, blank));
  entry.racy = !modified || *modified >= answered_at;
}

}  // namespace

void mark_racy_tokens(Multistatus& listed, int64_t answered_at) {
  if (listed.self) mark_if_racy(*listed.self, answered_at);
  for (RemoteEntry& entry : listed.entries)
    mark_if_racy(entry, answered_at);
}

}  // namespace vantu::sync
