#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sync/state_files.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/sync_pass_fixture.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct ReportedItemsTest : testing::SyncFolderTest {
  // The error lines of the activity list, oldest first.
  Lines error_lines() const {
    Lines lines;
    for (const ActivityEntry& entry : load_activity(local))
      if (entry.kind == "error") lines.push_back(entry.detail);
    return lines;
  }
  // A pass that must succeed; its count of errors.
  uint32_t pass_errors() {
    auto summary = sync_pass(config, {});
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return summary ? summary->errors : 0;
  }
};

// An item the sync cannot carry fails every pass; its line goes into the activity list once, and
// again only once the item has changed or was gone for a pass.
TEST_F(ReportedItemsTest, ItemThatCannotBeSyncedIsReportedOnceUntilItChanges) {
  write_local("a.txt", "a");
  ASSERT_EQ(pass_errors(), 0u);
  fs::create_symlink("a.txt", local / "link");
  ASSERT_EQ(::mkfifo((local / "pipe").c_str(), 0600), 0);
  const std::string link_error = "upload link: link is a symbolic link; not uploaded";
  const std::string pipe_error = "upload pipe: pipe is not a regular file; not uploaded";
  for (int pass = 0; pass < 10; ++pass)
    EXPECT_EQ(pass_errors(), 2u) << "pass " << pass;
  EXPECT_EQ(error_lines(), (Lines{link_error, pipe_error}));

  // Replaced by a link elsewhere.
  fs::remove(local / "link");
  fs::create_symlink("b.txt", local / "link");
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_EQ(pass_errors(), 2u) << "pass " << pass;
  EXPECT_EQ(error_lines(), (Lines{link_error, pipe_error, link_error}));

  // Gone for a pass, then back as it was.
  fs::remove(local / "link");
  EXPECT_EQ(pass_errors(), 1u);
  fs::create_symlink("b.txt", local / "link");
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_EQ(pass_errors(), 2u) << "pass " << pass;
  EXPECT_EQ(error_lines(), (Lines{link_error, pipe_error, link_error, link_error}));
  EXPECT_EQ(read_remote("a.txt"), "a");
  EXPECT_FALSE(remote_exists("link"));
}

}  // namespace
}  // namespace vantu::sync
