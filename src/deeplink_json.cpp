#include "src/deeplink.hpp"

namespace vantu::app {

namespace {

sync::Json compose_json(const ComposeDraft& draft) {
  return sync::Json{{"to", draft.to},
                    {"subject", draft.subject},
                    {"body", draft.body},
                    {"cc", draft.cc},
                    {"bcc", draft.bcc}};
}

}  // namespace

sync::Json pending_link_json(const PendingLink& link) {
  sync::Json state = nullptr;
  if (link.state) {
    state = sync::Json::object();
    state["compose"] =
        link.state->compose ? compose_json(*link.state->compose) : sync::Json(nullptr);
  }
  sync::Json out = sync::Json::object();
  out["path"] = link.path;
  out["state"] = std::move(state);
  return out;
}

sync::Json desktop_ready_answer(std::span<const PendingLink> links) {
  sync::Json pending = sync::Json::array();
  for (const PendingLink& link : links)
    pending.push_back(pending_link_json(link));
  sync::Json out = sync::Json::object();
  out["pending"] = std::move(pending);
  return out;
}

}  // namespace vantu::app
