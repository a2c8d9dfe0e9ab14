#include "shell/core/bridge_documents.hpp"

namespace vantu::shell {

void BridgeDocuments::opened(std::string token, BridgeDocument document) {
  if (document.main_frame) {
    by_token.clear();
    token_of_frame.clear();
  } else if (auto previous = token_of_frame.find(document.frame);
             previous != token_of_frame.end()) {
    by_token.erase(previous->second);
  }
  token_of_frame[document.frame] = token;
  by_token.insert_or_assign(std::move(token), std::move(document));
}

const BridgeDocument* BridgeDocuments::find(std::string_view token) const {
  auto found = by_token.find(std::string(token));
  return found == by_token.end() ? nullptr : &found->second;
}

}  // namespace vantu::shell
