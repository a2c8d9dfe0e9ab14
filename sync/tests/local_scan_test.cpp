#include "sync/local_scan.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/tests/unprivileged.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using vantu::testing::TempFolder;

struct LocalScanTest : ::testing::Test {
  TempFolder temp{"local_scan"};
  fs::path dir = temp.path();
  fs::path root = dir / "root";

  void SetUp() override { fs::create_directories(root); }

  void write(const fs::path& relative, size_t size) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << std::string(size, 'x');
  }

  // Sets the last-write time of the item itself (a link is not followed).
  void set_time(const fs::path& relative, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << relative;
  }
};

// One sorted line per entry, so a failure shows the whole listing; also checks that keys match.
std::vector<std::string> lines(const LocalListing& listing) {
  std::vector<std::string> out;
  for (const auto& [key, entry] : listing) {
    out.push_back(fmt::format("{}{} {} {} {}", key == entry.path ? "" : "KEY " + key + " ",
                              entry.path, entry.is_dir ? "dir" : "file", entry.size,
                              entry.mtime_ms));
  }
  std::ranges::sort(out);
  return out;
}

using Lines = std::vector<std::string>;

TEST_F(LocalScanTest, ListsNestedTreeWithSizesAndMillisecondTimes) {
  write("a.txt", 5);
  write("sub/b.bin", 0);
  write("sub/deep/c", 3);
  write("sub/deep/d", 7);
  write("sub/deep/e", 1);
  write("old", 2);
  fs::create_directories(root / "empty");
  set_time("a.txt", 1700000000, 123999999);
  set_time("sub/b.bin", 0, 0);
  set_time("sub/deep/c", -1, 998500000);  // -1.5 ms
  set_time("sub/deep/d", -1, 999500000);  // -0.5 ms truncates to 0, not -1
  set_time("sub/deep/e", -2, 500000000);  // -1.5 s
  set_time("old", -86400 * 365, 0);
  set_time("sub", 1600000000, 0);  // directories report no time

  EXPECT_EQ(lines(scan_local(root)), (Lines{
                                         "a.txt file 5 1700000000123",
                                         "empty dir 0 0",
                                         "old file 2 -31536000000",
                                         "sub dir 0 0",
                                         "sub/b.bin file 0 0",
                                         "sub/deep dir 0 0",
                                         "sub/deep/c file 3 -1",
                                         "sub/deep/d file 7 0",
                                         "sub/deep/e file 1 -1500",
                                     }));
}

TEST_F(LocalScanTest, LinksAreFilesAndNeverFollowed) {
  write("real/inside.txt", 4);
  write("target.txt", 10);
  fs::create_directory_symlink("real", root / "to_dir");
  fs::create_symlink("target.txt", root / "to_file");
  fs::create_symlink("nowhere/at/all", root / "dangling");
  fs::create_directory_symlink(dir, root / "outside");
  for (const char* link : {"to_dir", "to_file", "dangling", "outside"}) {
    set_time(link, 1000, 5000000);
  }
  set_time("real/inside.txt", 0, 0);
  set_time("target.txt", 0, 0);

  const std::string outside_size = std::to_string(dir.native().size());
  EXPECT_EQ(lines(scan_local(root)), (Lines{
                                         "dangling file 14 1000005",
                                         "outside file " + outside_size + " 1000005",
                                         "real dir 0 0",
                                         "real/inside.txt file 4 0",
                                         "target.txt file 10 0",
                                         "to_dir file 4 1000005",
                                         "to_file file 10 1000005",
                                     }));
}

TEST_F(LocalScanTest, RootThatIsALinkToADirectoryIsWalked) {
  write("f", 1);
  set_time("f", 2, 0);
  fs::create_directory_symlink(root, dir / "link");
  EXPECT_EQ(lines(scan_local(dir / "link")), (Lines{"f file 1 2000"}));
}

TEST_F(LocalScanTest, MissingRootOrFileRootGivesEmptyListing) {
  write("file", 3);
  fs::create_symlink(root / "file", dir / "link_to_file");
  fs::create_symlink(root / "gone", dir / "dangling");
  for (const fs::path& path :
       {dir / "missing", root / "file", dir / "link_to_file", dir / "dangling"}) {
    EXPECT_TRUE(scan_local(path).empty()) << path;
  }
}

TEST_F(LocalScanTest, NamesThatAreNotUtf8AreLeftOutWithEverythingBelow) {
  const std::string invalid[] = {
      "\xff",              // never a UTF-8 byte
      "a\x80",             // stray continuation byte
      "\xc0\xaf",          // overlong "/"
      "\xe0\x80\xae",      // overlong "."
      "\xf0\x82\x82\xac",  // overlong euro sign
      "\xed\xa0\x80",      // surrogate U+D800
      "\xed\xbf\xbf",      // surrogate U+DFFF
      "\xf4\x90\x80\x80",  // U+110000
      "\xe2\x82",          // cut short
      "x\xe2\x82y",        // cut short inside a name
  };
  for (const std::string& name : invalid)
    write(name, 1);
  write("\xff\xfe/below.txt", 2);
  write("ok/\xc3/deeper/x", 2);
  const std::string valid[] = {"é", "日本", "𝄞", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\x7f"};
  for (const std::string& name : valid) {
    write("ok/" + name, 1);
    set_time("ok/" + name, 0, 0);
  }

  EXPECT_EQ(lines(scan_local(root)), (Lines{
                                         "ok dir 0 0",
                                         "ok/\x7f file 1 0",
                                         "ok/é file 1 0",
                                         "ok/日本 file 1 0",
                                         "ok/\xef\xbf\xbf file 1 0",
                                         "ok/\xf0\x9d\x84\x9e file 1 0",
                                         "ok/\xf4\x8f\xbf\xbf file 1 0",
                                     }));
}

TEST_F(LocalScanTest, ReservedNamesAreLeftOutAtEveryLevelWhateverTheirKind) {
  for (const char* path : {".DS_Store", "Thumbs.db", "a/.DS_Store", "a/b/Thumbs.db",
                           ".vantu-sync/journal.json", "a/.vantu-sync/x", "a/Thumbs.db/inner",
                           "Thumbs.DB", "a/.ds_store", "a/.vantu-sync2", "a/b/Thumbs.db "}) {
    write(path, 1);
    set_time(path, 0, 0);
  }
  fs::create_directories(root / "a/b/.DS_Store");
  fs::create_symlink("a", root / "a/b/.vantu-sync");

  EXPECT_EQ(lines(scan_local(root)), (Lines{
                                         "Thumbs.DB file 1 0",
                                         "a dir 0 0",
                                         "a/.ds_store file 1 0",
                                         "a/.vantu-sync2 file 1 0",
                                         "a/b dir 0 0",
                                         "a/b/Thumbs.db  file 1 0",
                                     }));
}

TEST_F(LocalScanTest, SpecialFilesAreListedAsFilesWithoutBeingOpened) {
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
  set_time("pipe", 3, 0);
  // Opening a fifo for reading would block the scan until a writer came.
  EXPECT_EQ(lines(scan_local(root)), (Lines{"pipe file 0 3000"}));
}

TEST_F(LocalScanTest, UnreadableFolderIsListedWithNothingBelow) {
  write("locked/secret.txt", 1);
  write("locked/inner/x", 1);
  write("open.txt", 1);
  set_time("open.txt", 0, 0);
  fs::permissions(root / "locked", fs::perms::none);
  testing::run_unprivileged(dir, [&] {
    EXPECT_EQ(lines(scan_local(root)), (Lines{"locked dir 0 0", "open.txt file 1 0"}));
  });
}

TEST_F(LocalScanTest, UnreadableFoldersAreNamed) {
  write("open/locked/secret.txt", 1);
  write("open/x", 1);
  fs::permissions(root / "open" / "locked", fs::perms::none);
  testing::run_unprivileged(dir, [&] {
    std::vector<UnreadableFolder> unreadable;
    scan_local(root, &unreadable);
    EXPECT_EQ(unreadable,
              (std::vector<UnreadableFolder>{{"open/locked", "Permission denied (os error 13)"}}));
  });
  fs::permissions(root / "open" / "locked", fs::perms::owner_all);
  std::vector<UnreadableFolder> none;
  scan_local(root, &none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(lines(scan_local(root, nullptr)), lines(scan_local(root)));
}

// Listable without the right to search it: every name is there, but none can be looked at, so
// the folder's contents are unknown rather than empty.
TEST_F(LocalScanTest, FolderThatCanBeListedButNotSearchedIsUnreadable) {
  for (const fs::perms mode :
       {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
            fs::perms::others_read}) {
    SCOPED_TRACE(static_cast<int>(mode));
    write("listed/a.txt", 1);
    write("listed/inner/b.txt", 1);
    write("open.txt", 1);
    set_time("open.txt", 0, 0);
    set_time("listed", 0, 0);
    fs::permissions(root / "listed", mode);
    testing::run_unprivileged(dir, [&] {
      std::vector<UnreadableFolder> unreadable;
      EXPECT_EQ(lines(scan_local(root, &unreadable)),
                (Lines{"listed dir 0 0", "open.txt file 1 0"}));
      EXPECT_EQ(unreadable,
                (std::vector<UnreadableFolder>{{"listed", "Permission denied (os error 13)"}}));
    });
    fs::permissions(root / "listed", fs::perms::owner_all);
  }
}

// A read error part way through a folder leaves the rest of it unknown; the folders around it
// are read in full.
TEST_F(LocalScanTest, ReadErrorInAFolderMarksItUnreadable) {
  for (const std::string name : {"a", "b", "c", "d"})
    write("broken/" + name, 1);
  write("broken/sub/e", 1);
  write("fine/f", 1);
  write("top.txt", 1);
  const LocalListing whole = scan_local(root);
  for (const int good_reads : {0, 1, 3}) {
    SCOPED_TRACE(good_reads);
    std::unordered_map<DIR*, int> reads;
    const int broken_fd = open((root / "broken").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(broken_fd, 0);
    struct stat broken_info;
    ASSERT_EQ(fstat(broken_fd, &broken_info), 0);
    close(broken_fd);
    std::vector<UnreadableFolder> unreadable;
    const LocalListing listing = scan_local(root, &unreadable, [&](DIR* folder) -> dirent* {
      struct stat info;
      if (fstat(dirfd(folder), &info) == 0 && info.st_ino == broken_info.st_ino &&
          reads[folder]++ == good_reads) {
        errno = EIO;
        return nullptr;
      }
      return readdir(folder);
    });
    EXPECT_EQ(unreadable,
              (std::vector<UnreadableFolder>{{"broken", "Input/output error (os error 5)"}}));
    for (const std::string path : {"broken", "fine", "fine/f", "top.txt"})
      EXPECT_TRUE(listing.contains(path)) << path;
    for (const auto& [path, entry] : listing)
      EXPECT_EQ(whole.at(path), entry);
    EXPECT_LT(listing.size(), whole.size());
  }
}

TEST_F(LocalScanTest, EntryAtAPathMatchesTheScan) {
  write("a/f.txt", 3);
  set_time("a/f.txt", 5, 123456789);
  const LocalListing listing = scan_local(root);
  EXPECT_EQ(local_entry_at(root / "a/f.txt", "a/f.txt"), listing.at("a/f.txt"));
  EXPECT_EQ(local_entry_at(root / "a", "a"), listing.at("a"));
  EXPECT_EQ(local_entry_at(root / "missing", "missing"), std::nullopt);
}

}  // namespace
}  // namespace vantu::sync
