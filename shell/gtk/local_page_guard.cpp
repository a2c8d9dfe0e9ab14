#include "shell/gtk/local_page_guard.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "shell/gtk/local_scheme.hpp"

namespace vantu::shell {
namespace {

constexpr char state_key[] = "vantu-local-page-guard";

struct GuardState {
  std::string program_page;  // cleared by the first commit
  bool committed_local = false;
};

GuardState* state_of(WebKitWebView* view) {
  return static_cast<GuardState*>(g_object_get_data(G_OBJECT(view), state_key));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& state = *static_cast<GuardState*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  state.committed_local = uri != nullptr && is_local_page_url(uri);
  state.program_page.clear();
}

// Every frame's navigation is judged, redirects and history steps included: a web page may
// neither lead the window to a local page nor put one in a frame of its own.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  const auto& state = *static_cast<GuardState*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !is_local_page_url(uri)) return FALSE;
  if (state.committed_local || (!state.program_page.empty() && state.program_page == uri))
    return FALSE;
  base::log_line(
      fmt::format("refused a load of {}: only the program and the local pages open it", uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void guard_local_pages(WebKitWebView* view, std::string program_page) {
  auto* state = new GuardState{std::move(program_page)};
  g_object_set_data_full(G_OBJECT(view), state_key, state,
                         [](gpointer data) { delete static_cast<GuardState*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
}

bool shows_committed_local_page(WebKitWebView* view) {
  const GuardState* state = state_of(view);
  return state != nullptr && state->committed_local;
}

}  // namespace vantu::shell
