// Other programs at work on the same files while a pass runs: writers, another client on the
// server, programs holding files open with a lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "sync/state_files.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/sync_pass_fixture.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct SyncInterferenceTest : testing::SyncFolderTest {};

// The read offset of this process's open file description of `path`, once one is open.
std::optional<long long> read_offset_of(const fs::path& path) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(fd.path(), unreadable) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    std::string key;
    long long pos = 0;
    if (info >> key >> pos && key == "pos:") return pos;
  }
  return std::nullopt;
}

// Waits (bounded) until the upload of `path` has sent part of the file but not all of it.
bool wait_until_partly_read(const fs::path& path, long long size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto pos = read_offset_of(path);
    if (pos && *pos > 0 && *pos < size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What the pass wrote itself is journalled as it wrote it, so a change after it, on either side,
// is seen by the next pass as that change alone and never as a conflict.
TEST_F(SyncInterferenceTest, ChangesRightAfterThePassesOwnWritesAreSeenAsSuch) {
  struct Case {
    const char* name;
    std::function<void(SyncInterferenceTest&)> after_upload;
    Lines next_pass;
    std::string both_sides_end_with;
  };
  const Case cases[] = {
      {"the file grows after its upload",
       [](SyncInterferenceTest& t) { t.write_local("a.txt", "version one, and more"); },
       {"upload a.txt"},
       "version one, and more"},
      {"the server changes right after the upload",
       [](SyncInterferenceTest& t) { t.write_remote("a.txt", "from another client"); },
       {"download a.txt"},
       "from another client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    fs::remove_all(local);
    write_local("a.txt", "version one");
    write_local("b.txt", "b");
    testing::Recorder recorder;
    recorder.before = [&](std::string_view kind, std::string_view path) {
      if (kind == "upload" && path == "b.txt") c.after_upload(*this);
    };
    SyncSummary summary = run(recorder);
    EXPECT_EQ(summary.uploaded, 2u);
    EXPECT_EQ(actions_of_next_pass(), c.next_pass);
    EXPECT_EQ(read_local("a.txt"), c.both_sides_end_with);
    EXPECT_EQ(read_remote("a.txt"), c.both_sides_end_with);
    EXPECT_TRUE(actions_of_next_pass().empty());
  }
}

// A file rewritten in place while its upload is under way may reach the server torn; the pass
// journals the state it began to send, so the next pass sends the file again.
TEST_F(SyncInterferenceTest, FileWrittenDuringItsUploadIsSentAgain) {
  const std::string before(256 * 1024, 'o');
  const std::string after(256 * 1024, 'n');
  write_local("big.bin", before);
  config.upload_limit_bps = 256 * 1024;
  std::thread writer;
  testing::Recorder recorder;
  recorder.before = [&](std::string_view kind, std::string_view) {
    if (kind != "upload") return;
    writer = std::thread([&] {
      ASSERT_TRUE(wait_until_partly_read(local / "big.bin", static_cast<long long>(before.size())));
      const int fd = ::open((local / "big.bin").c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
      ::close(fd);
    });
  };
  run(recorder);
  writer.join();
  config.upload_limit_bps = 0;
  EXPECT_EQ(actions_of_next_pass(), (Lines{"upload big.bin"}));
  EXPECT_EQ(read_remote("big.bin"), after);
  EXPECT_TRUE(actions_of_next_pass().empty());
}

// A download does not replace a file that another program holds with a lock: that program would
// go on writing to the replaced copy. The action waits for a pass after the lock is gone.
TEST_F(SyncInterferenceTest, DownloadLeavesAFileHeldWithALock) {
  struct Case {
    const char* name;
    std::function<bool(int fd)> lock;
  };
  auto record_lock = [](int command) {
    return [command](int fd) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      return ::fcntl(fd, command, &lock) == 0;
    };
  };
  const Case cases[] = {
      {"flock", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }},
      {"POSIX record lock", record_lock(F_SETLK)},
      {"open file description lock", record_lock(F_OFD_SETLK)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    fs::remove_all(local);
    write_local("doc.txt", "draft");
    ASSERT_TRUE(actions_of_next_pass() == Lines{"upload doc.txt"});
    write_remote("doc.txt", "from the server");
    const int editor = ::open((local / "doc.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(editor, 0);
    ASSERT_TRUE(c.lock(editor));

    testing::Recorder recorder;
    SyncSummary summary = run(recorder);
    EXPECT_EQ(summary.downloaded, 0u);
    ASSERT_EQ(summary.errors, 1u);
    EXPECT_EQ(summary.activity.back().detail,
              "download doc.txt: the file is held with a lock by another program");
    // The editor's later write still reaches the file at the path.
    EXPECT_EQ(::pwrite(editor, "DRAFT", 5, 0), 5);
    EXPECT_EQ(read_local("doc.txt"), "DRAFT");
    ::close(editor);

    EXPECT_EQ(actions_of_next_pass(), (Lines{"conflict doc.txt"}));
    EXPECT_EQ(read_local("doc.txt"), "from the server");
  }
}

}  // namespace
}  // namespace vantu::sync
