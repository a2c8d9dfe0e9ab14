#pragma once

// Links from outside the program: mailto: URLs become message drafts, vantu: URLs open a
// section of the web application. Accepted links wait in one queue until the page takes them.

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/url.hpp"
#include "sync/json_text.hpp"

namespace vantu::app {

struct ComposeDraft {
  std::string to;
  std::string subject;
  std::string body;
  std::string cc;
  std::string bcc;

  bool operator==(const ComposeDraft&) const = default;
};

struct PendingLinkState {
  std::optional<ComposeDraft> compose;

  bool operator==(const PendingLinkState&) const = default;
};

struct PendingLink {
  std::string path;                       // "/mail" or "/" + section name
  std::optional<PendingLinkState> state;  // present for mailto: links only

  bool operator==(const PendingLink&) const = default;
};

// The queue of accepted links, shared by the event loop and the page's desktop_ready.
class DeepLinkState {
 public:
  void push(PendingLink link);
  // Moves every queued link out, in arrival order, and leaves the queue empty.
  std::vector<PendingLink> take_all();

 private:
  std::mutex mutex_;
  std::vector<PendingLink> pending_;
};

inline constexpr std::string_view app_scheme = "vantu";

// The sections a vantu://open/<name> link may open.
inline constexpr std::string_view section_names[] = {
    "mail", "calendar", "contacts", "tasks", "notes", "chat", "files", "meet", "office", "admin"};

// The link that a mailto: or vantu: URL asks for; none for anything else.
std::optional<PendingLink> convert_link(const shell::Url& url);

// The URLs with scheme "mailto" among args, in order; anything else is dropped.
std::vector<shell::Url> mailto_args(std::span<const std::string> args);

// {"path":…,"state":null|{"compose":null|{"to","subject","body","cc","bcc"}}}
sync::Json pending_link_json(const PendingLink& link);

// The answer of desktop_ready: {"pending":[…]} in queue order.
sync::Json desktop_ready_answer(std::span<const PendingLink> links);

}  // namespace vantu::app
