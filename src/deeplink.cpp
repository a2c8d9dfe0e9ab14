#include "src/deeplink.hpp"

#include <algorithm>
#include <utility>

#include "base/ascii.hpp"
#include "base/percent.hpp"

namespace vantu::app {

void DeepLinkState::push(PendingLink link) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(link));
}

std::vector<PendingLink> DeepLinkState::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

namespace {

// Fields are read as UTF-8 after decoding, so a draft never carries ill-formed text to the page.
void apply_mailto_field(ComposeDraft& draft, std::string_view piece) {
  std::string_view key = piece;
  std::string_view value;
  if (auto eq = piece.find('='); eq != std::string_view::npos) {
    key = piece.substr(0, eq);
    value = piece.substr(eq + 1);
  }
  std::string name = base::ascii_lower(base::percent_decode_utf8(key));
  std::string* field = name == "subject" ? &draft.subject
                       : name == "body"  ? &draft.body
                       : name == "cc"    ? &draft.cc
                       : name == "bcc"   ? &draft.bcc
                                         : nullptr;
  if (field) *field = base::percent_decode_utf8(value);
}

PendingLink mailto_link(const shell::Url& url) {
  ComposeDraft draft;
  draft.to = base::percent_decode_utf8(shell::pathname(url));
  if (url.query) {
    std::string_view rest = *url.query;
    while (true) {
      auto amp = rest.find('&');
      apply_mailto_field(draft, rest.substr(0, amp));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  return PendingLink{"/mail", PendingLinkState{std::move(draft)}};
}

std::optional<PendingLink> section_link(const shell::Url& url) {
  // The host keeps its case in this scheme, so "OPEN" is not "open".
  if (!url.host || url.host->name != "open") return std::nullopt;
  // Compared as written: "%6Dail" is not "mail".
  std::string path = shell::pathname(url);
  std::string_view section = path;
  if (section.starts_with('/')) section.remove_prefix(1);
  if (std::ranges::find(section_names, section) == std::end(section_names)) return std::nullopt;
  return PendingLink{"/" + std::string(section), std::nullopt};
}

}  // namespace

std::optional<PendingLink> convert_link(const shell::Url& url) {
  if (url.scheme == "mailto") return mailto_link(url);
  if (url.scheme == app_scheme) return section_link(url);
  return std::nullopt;
}

std::vector<shell::Url> mailto_args(std::span<const std::string> args) {
  std::vector<shell::Url> urls;
  for (const std::string& arg : args) {
    auto url = shell::parse_url(arg);
    if (url && url->scheme == "mailto") urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace vantu::app
