#pragma once

// A page's command call as the core receives it, its answer channel, and the readers of named
// arguments with the texts pages see.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vantu::shell {

using base::Json;

struct InvokeRequest {
  std::string command;         // the command key, e.g. "sync_now" or "plugin:event|listen"
  Json args = Json::object();  // normally an object of named values
  std::string window;          // label of the window hosting the page
  std::string webview;         // label of the calling web view (the window's label here)
  std::string page_url;        // the calling document's origin, as its security origin says
  bool local_page = false;     // served from the embedded page files under the local origin
  bool main_frame = true;      // false for calls from an iframe
};

// A page's call as a backend hands it over: the arguments still as the page's JSON text, so that
// a caller without the right to the command costs no parse.
struct PageCall {
  std::string command;
  std::string args_json;  // the page's JSON text of the arguments
  std::string window;
  std::string webview;
  std::string page_url;
  bool local_page = false;
  bool main_frame = true;
};

// The largest argument text any command takes: far above the biggest set-up the local page
// sends (a sync set-up with a thousand exclude patterns), far below what stalls the loop.
inline constexpr std::size_t max_args_bytes = 64 * 1024;

// What the page's promise settles with: resolved with `value`, or rejected with `value`, which
// then is a JSON string holding the error text.
struct InvokeResponse {
  bool ok = false;
  Json value;
  bool operator==(const InvokeResponse&) const = default;
};

// The answer channel of one call; copies share it. Exactly one answer is given: a second one is
// a broken invariant (fatal), and when the last copy goes away unanswered the call is rejected
// with "Command {} ended without an answer". May be answered and dropped on any thread.
class Responder {
 public:
  using Sink = std::function<void(InvokeResponse)>;
  Responder(std::string command, Sink sink);

  void resolve(Json value, std::source_location where = std::source_location::current()) const;
  void reject(std::string message,
              std::source_location where = std::source_location::current()) const;
  bool answered() const;
  const std::string& command() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Readers of one named argument of request.args. The error is the complete text the call fails
// with: "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}" for a missing key (or args that are not an
// object) and otherwise the JSON reader's text, e.g. "invalid type: string \"x\", expected u32".
// An optional argument is none when its key is absent, its value is null, or args is not an
// object.
template <class T>
std::expected<T, std::string> required_arg(const InvokeRequest& request, std::string_view key);
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const InvokeRequest& request,
                                                          std::string_view key);

// The types the readers take: text, boolean, unsigned 32-bit (0 to 4294967295), unsigned
// 64-bit, list of texts.
using StringList = std::vector<std::string>;
extern template std::expected<std::string, std::string> required_arg<std::string>(
    const InvokeRequest&, std::string_view);
extern template std::expected<bool, std::string> required_arg<bool>(const InvokeRequest&,
                                                                    std::string_view);
extern template std::expected<std::uint32_t, std::string> required_arg<std::uint32_t>(
    const InvokeRequest&, std::string_view);
extern template std::expected<std::uint64_t, std::string> required_arg<std::uint64_t>(
    const InvokeRequest&, std::string_view);
extern template std::expected<StringList, std::string> required_arg<StringList>(
    const InvokeRequest&, std::string_view);
extern template std::expected<std::optional<std::string>, std::string> optional_arg<std::string>(
    const InvokeRequest&, std::string_view);
extern template std::expected<std::optional<bool>, std::string> optional_arg<bool>(
    const InvokeRequest&, std::string_view);
extern template std::expected<std::optional<std::uint32_t>, std::string>
optional_arg<std::uint32_t>(const InvokeRequest&, std::string_view);
extern template std::expected<std::optional<std::uint64_t>, std::string>
optional_arg<std::uint64_t>(const InvokeRequest&, std::string_view);
extern template std::expected<std::optional<StringList>, std::string> optional_arg<StringList>(
    const InvokeRequest&, std::string_view);

}  // namespace vantu::shell
