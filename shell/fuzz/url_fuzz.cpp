// The URL parser on arbitrary text, alone and against a base: never a crash, and an accepted
// URL's href reads back as the same URL and writes out as the same href.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/core/url.hpp"

using namespace vantu::shell;

namespace {

void check_round_trip(const Url& url, std::string_view input) {
  const std::string href = serialize(url);
  auto again = parse_url(href);
  if (!again) {
    std::fprintf(stderr, "input %.*s gave href %s, which does not parse: %s\n",
                 static_cast<int>(input.size()), input.data(), href.c_str(), again.error().c_str());
    std::abort();
  }
  if (!(*again == url) || serialize(*again) != href) {
    std::fprintf(stderr, "input %.*s gave href %s, which reads back as %s\n",
                 static_cast<int>(input.size()), input.data(), href.c_str(),
                 serialize(*again).c_str());
    std::abort();
  }
  // The origin and the page's components are derived from any URL.
  (void)origin(url);
  (void)host(url);
  (void)pathname(url);
  (void)search(url);
  (void)hash(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = parse_url(text)) check_round_trip(*url, text);
  // The first line as the base, the rest relative to it.
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto base = parse_url(text.substr(0, newline));
  if (!base) return 0;
  const std::string_view relative = text.substr(newline + 1);
  if (auto url = parse_url(relative, &*base)) check_round_trip(*url, relative);
  return 0;
}
