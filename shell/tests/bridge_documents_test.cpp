#include "shell/core/bridge_documents.hpp"

#include <gtest/gtest.h>

namespace vantu::shell {
namespace {

constexpr std::uint64_t main_frame = 1;
constexpr std::uint64_t sub_frame = 2;
constexpr std::uint64_t other_sub_frame = 3;

BridgeDocument document(std::uint64_t frame, std::string origin) {
  return BridgeDocument{
      .frame = frame, .origin = std::move(origin), .main_frame = frame == main_frame};
}

TEST(BridgeDocuments, CallsAreJudgedByTheDocumentThatWasAnnounced) {
  BridgeDocuments documents;
  documents.opened("server", document(main_frame, "https://vantu.example"));
  documents.opened("frame", document(sub_frame, "about:srcdoc"));
  const BridgeDocument* server = documents.find("server");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->origin, "https://vantu.example");
  EXPECT_TRUE(server->main_frame);
  const BridgeDocument* frame = documents.find("frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_FALSE(frame->main_frame);
  EXPECT_EQ(documents.find("never-announced"), nullptr);
  EXPECT_EQ(documents.find(""), nullptr);
}

TEST(BridgeDocuments, ANewDocumentEndsTheTokensItReplaces) {
  BridgeDocuments documents;
  documents.opened("server", document(main_frame, "https://vantu.example"));
  documents.opened("frame-a", document(sub_frame, "about:srcdoc"));
  documents.opened("frame-b", document(other_sub_frame, "https://other.example"));

  // A sub-frame that loads again ends only its own old document.
  documents.opened("frame-a2", document(sub_frame, "data:text/html,x"));
  EXPECT_EQ(documents.find("frame-a"), nullptr);
  EXPECT_NE(documents.find("frame-a2"), nullptr);
  EXPECT_NE(documents.find("frame-b"), nullptr);
  EXPECT_NE(documents.find("server"), nullptr);

  // The local page in the main frame: the server page and every frame of it are gone, and the
  // new token alone carries the local page's address.
  documents.opened("local", document(main_frame, "app://localhost"));
  for (const char* gone : {"server", "frame-a2", "frame-b"})
    EXPECT_EQ(documents.find(gone), nullptr) << gone;
  ASSERT_NE(documents.find("local"), nullptr);
  EXPECT_EQ(documents.find("local")->origin, "app://localhost");

  // The same global object may get a second document: the first one's token dies all the same.
  documents.opened("local-again", document(main_frame, "app://localhost"));
  EXPECT_EQ(documents.find("local"), nullptr);
  EXPECT_NE(documents.find("local-again"), nullptr);
}

}  // namespace
}  // namespace vantu::shell
