#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "sync/conflict_name.hpp"
#include "sync/conflict_resolution.hpp"
#include "sync/file_io.hpp"
#include "sync/state_files.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/sync_pass_fixture.hpp"

namespace vantu::sync {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Every item below `root` by relative path, with its kind and content or link target; links are
// never followed.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const fs::path& root) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[relative] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[relative] = "dir";
    } else if (fs::is_regular_file(status)) {
      tree[relative] = "file " + read_file(it->path()).value_or("<unreadable>");
    } else {
      tree[relative] = "other " + std::to_string(static_cast<int>(status.type()));
    }
  }
  EXPECT_FALSE(error) << root << ": " << error.message();
  return tree;
}

// The tree without `paths` and what lies below them.
Tree without(Tree tree, const Lines& paths) {
  std::erase_if(tree, [&](const auto& item) {
    for (const std::string& path : paths) {
      if (item.first == path || item.first.starts_with(path + "/")) return true;
    }
    return false;
  });
  return tree;
}

struct DataSafetyTest : testing::SyncFolderTest {
  fs::path outside;

  void SetUp() override {
    SyncFolderTest::SetUp();
    outside = local.string() + "-outside";
    fs::create_directories(outside);
    write_file_atomic(outside / "secret.txt", "secret").value();
  }

  // Both sides in sync over a few items, so that any later change is the case's own doing.
  void sync_baseline() {
    write_local("Documents/report.txt", "report");
    write_local("notes.txt", "notes");
    ASSERT_TRUE(sync_pass(config, {}).has_value());
    testing::Recorder recorder;
    ASSERT_TRUE(sync_pass(config, recorder.progress()).has_value());
    ASSERT_EQ(recorder.actions, Lines{});
  }

  // Renames a server item the way a server that keeps names in one normalisation stores them.
  void rename_remote(const std::string& from, const std::string& to) const {
    fs::rename(server().path_of("Sync/" + from), server().path_of("Sync/" + to));
  }

  fs::path server_path(const std::string& relative) const {
    return server().path_of("Sync/" + relative);
  }

  Lines pass_lines() {
    testing::Recorder recorder;
    auto summary = sync_pass(config, recorder.progress());
    EXPECT_TRUE(summary.has_value()) << summary.error();
    return recorder.actions;
  }
};

// One planted item per case: whatever the pass or the resolution does with it, nothing else on
// either side changes. `act` names the further paths it lets change (copies, the state folder).
TEST_F(DataSafetyTest, PlantedItemsChangeNothingElseOnEitherSide) {
  struct Case {
    std::string name;
    std::function<void(DataSafetyTest&)> plant;
    std::function<Lines(DataSafetyTest&)> act;
  };
  const std::string planted_list =
      R"([{"path": "Documents", "conflictCopy": "", "detectedMs": 1}])";
  auto refused_entry = [](std::string path, std::string copy, std::string error) {
    return Case{"conflict entry " + path + " / " + copy,
                [=](DataSafetyTest& t) {
                  ASSERT_TRUE(save_conflicts(t.local, {Conflict{path, copy, 1}}).has_value());
                },
                [=](DataSafetyTest& t) -> Lines {
                  for (Resolution resolution :
                       {Resolution::KeepRemote, Resolution::KeepLocal, Resolution::KeepBoth}) {
                    EXPECT_EQ(resolve_conflict(t.config, path, resolution), Status(fail(error)));
                  }
                  EXPECT_EQ(load_conflicts(t.local), (std::vector<Conflict>{{path, copy, 1}}));
                  return Lines{};
                }};
  };
  const std::string long_name = [] {
    std::string name;
    for (int i = 0; i < 123; ++i)
      name += "\u00e9";
    return name + "a.txt";
  }();
  // A folder and a file in it, spelt in each normalisation, and the server turning one into the
  // other after it took the upload.
  struct Spelling {
    std::string folder;
    std::string file;
  };
  const Spelling nfc{"Caf\u00e9", "R\u00e9sum\u00e9.txt"};
  const Spelling nfd{"Cafe\u0301", "Re\u0301sume\u0301.txt"};
  auto server_normalises = [](std::string name, Spelling local_form, Spelling server_form) {
    const std::string local_file = local_form.folder + "/" + local_form.file;
    return Case{
        name, [=](DataSafetyTest& t) { t.write_local(local_file, "cv"); },
        [=](DataSafetyTest& t) -> Lines {
          EXPECT_EQ(t.pass_lines(),
                    (Lines{"mkdirRemote " + local_form.folder, "upload " + local_file}));
          t.rename_remote(local_form.folder + "/" + local_form.file,
                          local_form.folder + "/" + server_form.file);
          t.rename_remote(local_form.folder, server_form.folder);
          for (int pass = 0; pass < 2; ++pass)
            EXPECT_EQ(t.pass_lines(), Lines{}) << "pass " << pass;
          t.write_local(local_file, "cv 2");
          t.write_local(local_form.folder + "/new.txt", "new");
          t.write_remote(server_form.folder + "/from-server.txt", "server");
          EXPECT_EQ(t.pass_lines(), (Lines{"upload " + local_file,
                                           "download " + local_form.folder + "/from-server.txt",
                                           "upload " + local_form.folder + "/new.txt"}));
          fs::remove(t.local / local_form.folder / "new.txt");
          EXPECT_EQ(t.pass_lines(), (Lines{"deleteRemote " + local_form.folder + "/new.txt"}));
          EXPECT_EQ(t.pass_lines(), Lines{});
          EXPECT_EQ(snapshot(t.local / local_form.folder),
                    (Tree{{local_form.file, "file cv 2"}, {"from-server.txt", "file server"}}));
          EXPECT_EQ(snapshot(t.server_path(server_form.folder)),
                    (Tree{{server_form.file, "file cv 2"}, {"from-server.txt", "file server"}}));
          EXPECT_FALSE(fs::exists(t.local / server_form.folder));
          EXPECT_FALSE(t.remote_exists(local_form.folder));
          return Lines{".vantu-sync", local_form.folder, server_form.folder};
        }};
  };
  const std::vector<Case> cases = {
      server_normalises("local NFD, server stores NFC", nfd, nfc),
      server_normalises("local NFC, server stores NFD", nfc, nfd),
      {"conflict over a name the server spells in NFC, kept local",
       [&](DataSafetyTest& t) {
         t.write_local(nfd.file, "local");
         t.write_remote(nfc.file, "server");
       },
       [&](DataSafetyTest& t) {
         auto summary = sync_pass(t.config, {});
         EXPECT_TRUE(summary.has_value()) << summary.error();
         EXPECT_EQ(summary->conflicts, 1u);
         EXPECT_EQ(t.read_local(nfd.file), "server");
         EXPECT_TRUE(resolve_conflict(t.config, nfd.file, Resolution::KeepLocal).has_value());
         EXPECT_EQ(t.pass_lines(), Lines{});
         EXPECT_EQ(t.read_local(nfd.file), "local");
         EXPECT_EQ(t.read_remote(nfc.file), "local");
         EXPECT_FALSE(fs::exists(t.local / nfc.file));
         EXPECT_FALSE(t.remote_exists(nfd.file));
         return Lines{".vantu-sync", nfd.file, nfc.file};
       }},
      {"two local names that normalise alike",
       [](DataSafetyTest& t) {
         t.write_local("\u00e9.txt", "nfc");
         t.write_local("e\u0301.txt", "nfd");
       },
       [](DataSafetyTest& t) {
         EXPECT_EQ(t.pass_lines(), (Lines{"upload e\u0301.txt", "upload \u00e9.txt"}));
         EXPECT_EQ(t.pass_lines(), Lines{});
         EXPECT_EQ(t.read_local("\u00e9.txt"), "nfc");
         EXPECT_EQ(t.read_local("e\u0301.txt"), "nfd");
         EXPECT_EQ(t.read_remote("\u00e9.txt"), "nfc");
         EXPECT_EQ(t.read_remote("e\u0301.txt"), "nfd");
         return Lines{".vantu-sync", "\u00e9.txt", "e\u0301.txt"};
       }},
      {"conflict list planted on the server",
       [&](DataSafetyTest& t) {
         t.write_remote(".vantu-sync/conflicts.json", planted_list);
         t.write_remote("Documents/.vantu-sync/journal.json", "{}");
         t.write_remote("Documents/.DS_Store", "view");
         t.write_remote("Thumbs.db", "thumbs");
       },
       [&](DataSafetyTest& t) {
         for (int pass = 0; pass < 2; ++pass)
           EXPECT_EQ(t.pass_lines(), Lines{}) << "pass " << pass;
         EXPECT_TRUE(load_conflicts(t.local).empty());
         EXPECT_FALSE(fs::exists(t.local / "Documents" / ".vantu-sync"));
         EXPECT_FALSE(fs::exists(t.local / "Documents" / ".DS_Store"));
         EXPECT_EQ(resolve_conflict(t.config, "Documents", Resolution::KeepRemote).error(),
                   "no unresolved conflict for Documents");
         return Lines{".vantu-sync"};
       }},
      refused_entry("report.txt", "",
                    R"(conflict entry for "report.txt" refused: "" is not a synced item)"),
      refused_entry(
          "notes.txt", "Documents",
          R"(conflict entry for "notes.txt" refused: "Documents" is not a conflict copy of it)"),
      refused_entry("notes.txt", "../x",
                    R"(conflict entry for "notes.txt" refused: "../x" is not a synced item)"),
      refused_entry(
          "notes.txt", "notes.txt",
          R"(conflict entry for "notes.txt" refused: "notes.txt" is not a conflict copy of it)"),
      refused_entry(
          "notes.txt", "Documents/report.txt",
          R"(conflict entry for "notes.txt" refused: "Documents/report.txt" is not a conflict copy of it)"),
      refused_entry(
          "notes.txt", "Documents/notes (conflict 2026-01-02T03-04-05Z).txt",
          R"(conflict entry for "notes.txt" refused: "Documents/notes (conflict 2026-01-02T03-04-05Z).txt" is not a conflict copy of it)"),
      refused_entry("", " (conflict 2026-01-02T03-04-05Z)",
                    R"(conflict entry for "" refused: "" is not a synced item)"),
      refused_entry(
          ".vantu-sync/journal.json", ".vantu-sync/journal (conflict 2026-01-02T03-04-05Z).json",
          R"(conflict entry for ".vantu-sync/journal.json" refused: ".vantu-sync/journal.json" is not a synced item)"),
      {"link to a file outside the folder",
       [](DataSafetyTest& t) { fs::create_symlink(t.outside / "secret.txt", t.local / "secret"); },
       [](DataSafetyTest& t) {
         for (int pass = 0; pass < 2; ++pass) {
           EXPECT_EQ(t.pass_lines(),
                     (Lines{"upload secret",
                            "error upload secret: secret is a symbolic link; not uploaded"}))
               << "pass " << pass;
         }
         EXPECT_EQ(read_file(t.outside / "secret.txt"), "secret");
         return Lines{".vantu-sync"};
       }},
      {"link to a file outside the folder, in conflict",
       [](DataSafetyTest& t) {
         fs::remove(t.local / "notes.txt");
         fs::create_symlink(t.outside / "secret.txt", t.local / "notes.txt");
         t.write_remote("notes.txt", "server notes");
       },
       [](DataSafetyTest& t) {
         auto summary = sync_pass(t.config, {});
         EXPECT_TRUE(summary.has_value()) << summary.error();
         EXPECT_EQ(summary->conflict_copies.size(), 1u);
         const std::string copy = summary->conflict_copies.at(0);
         EXPECT_EQ(fs::read_symlink(t.local / copy), t.outside / "secret.txt");
         EXPECT_FALSE(t.remote_exists(copy));
         EXPECT_EQ(t.read_local("notes.txt"), "server notes");
         EXPECT_EQ(resolve_conflict(t.config, "notes.txt", Resolution::KeepLocal).error(),
                   copy + " is a symbolic link; not uploaded");
         EXPECT_EQ(t.read_remote("notes.txt"), "server notes");
         EXPECT_EQ(read_file(t.outside / "secret.txt"), "secret");
         return Lines{".vantu-sync", "notes.txt", copy};
       }},
      {"FIFO in the folder",
       [](DataSafetyTest& t) { ASSERT_EQ(::mkfifo((t.local / "pipe").c_str(), 0600), 0); },
       [](DataSafetyTest& t) {
         for (int pass = 0; pass < 2; ++pass) {
           EXPECT_EQ(t.pass_lines(),
                     (Lines{"upload pipe",
                            "error upload pipe: pipe is not a regular file; not uploaded"}))
               << "pass " << pass;
         }
         return Lines{".vantu-sync"};
       }},
      {"name of 251 bytes in conflict",
       [&](DataSafetyTest& t) {
         t.write_local("Documents/" + long_name, "local long");
         t.write_remote("Documents/" + long_name, "server long");
       },
       [&](DataSafetyTest& t) {
         const std::string path = "Documents/" + long_name;
         auto summary = sync_pass(t.config, {});
         EXPECT_TRUE(summary.has_value()) << summary.error();
         EXPECT_EQ(summary->conflict_copies.size(), 1u);
         const std::string copy = summary->conflict_copies.at(0);
         const std::string copy_name = fs::path(copy).filename().string();
         EXPECT_LE(copy_name.size(), 255u);
         EXPECT_TRUE(base::is_valid_utf8(copy_name));
         EXPECT_TRUE(copy_name.ends_with(").txt")) << copy_name;
         EXPECT_TRUE(is_conflict_copy_of(path, copy)) << copy;
         EXPECT_EQ(t.read_local(copy), "local long");
         EXPECT_EQ(t.read_remote(copy), "local long");
         return Lines{".vantu-sync", path, copy};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(local);
    server().reset();
    sync_baseline();
    c.plant(*this);
    const Tree local_before = snapshot(local);
    const Tree server_before = snapshot(server().data);
    Lines changing = c.act(*this);
    EXPECT_EQ(without(snapshot(local), changing), without(local_before, changing));
    for (std::string& path : changing)
      path = "Sync/" + path;
    EXPECT_EQ(without(snapshot(server().data), changing), without(server_before, changing));
  }
}

}  // namespace
}  // namespace vantu::sync
