// The deep-link reader on arbitrary text: a link it accepts is a message draft for "/mail" from
// a mailto: URL or one of the known sections from a vantu://open/ URL, and its texts are valid
// UTF-8 that the page's JSON can carry.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/deeplink.hpp"

using namespace vantu;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s for input %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void check_link(const shell::Url& url, std::string_view input) {
  auto link = app::convert_link(url);
  if (!link) {
    if (url.scheme == "mailto") fail("a mailto: URL was refused", input);
    return;
  }
  if (url.scheme == "mailto") {
    if (link->path != "/mail" || !link->state || !link->state->compose)
      fail("a mailto: link is not a draft for /mail", input);
  } else {
    if (url.scheme != app::app_scheme) fail("a link of another scheme was accepted", input);
    if (!url.host || url.host->name != "open")
      fail("a vantu: link not to open was accepted", input);
    if (link->state) fail("a section link carries a draft", input);
    const std::string_view section = std::string_view(link->path).substr(1);
    if (!link->path.starts_with('/') ||
        std::ranges::find(app::section_names, section) == std::end(app::section_names))
      fail("a link to an unknown section was accepted", input);
  }
  // Throws on text that is not valid UTF-8.
  try {
    (void)app::desktop_ready_answer({&*link, 1}).dump();
  } catch (const std::exception& error) {
    fail(error.what(), input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = shell::parse_url(text)) check_link(*url, text);
  // The lines as a command line: only mailto: URLs are taken, in order.
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (const auto& url : app::mailto_args(args)) {
    if (url.scheme != "mailto") fail("mailto_args took a URL of another scheme", text);
    check_link(url, text);
  }
  return 0;
}
