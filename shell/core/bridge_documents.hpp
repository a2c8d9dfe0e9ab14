#pragma once

// The documents of one web view that may call commands, each known by the token its web process
// gave it when the document was created. A call is judged by its document's record; a token of a
// document that its frame has since replaced is no longer known.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantu::shell {

struct BridgeDocument {
  std::uint64_t frame = 0;
  std::string origin;  // the document's own security origin, "null" when opaque
  bool main_frame = false;
};

struct BridgeDocuments {
  // A frame's new document ends the frame's previous one; a new main-frame document ends every
  // document of the view, since the frames inside the old one went with it.
  void opened(std::string token, BridgeDocument document);
  // The live document of the token, or none.
  const BridgeDocument* find(std::string_view token) const;

  std::unordered_map<std::string, BridgeDocument> by_token;
  std::unordered_map<std::uint64_t, std::string> token_of_frame;
};

}  // namespace vantu::shell
