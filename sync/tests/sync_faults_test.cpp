#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/file_io.hpp"
#include "sync/state_files.hpp"
#include "sync/tests/fault_proxy.hpp"
#include "sync/tests/sync_model.hpp"
#include "sync/tests/webdav_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync::testing {
namespace {
namespace fs = std::filesystem;

int64_t mtime_ns(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
}

// Passes whose server URL is a proxy in front of the test server that fails chosen requests.
class SyncFaultsTest : public WebDavServerTest, public ::testing::WithParamInterface<ServerKind> {
 protected:
  ServerKind server_kind() const override { return GetParam(); }
  void SetUp() override {
    WebDavServerTest::SetUp();
    if (HasFatalFailure()) return;
    proxy_ = std::make_unique<FaultProxy>(port_of(server().base_url));
  }
  void TearDown() override { proxy_.reset(); }

  SyncConfig config() const { return model_config(server(), proxy_->base_url(), dir_ / "local"); }

  void clear_sides() {
    proxy_->stop_faults();
    server().reset();
    std::error_code ignored;
    fs::remove_all(dir_ / "local", ignored);
  }

  fs::path local(std::string_view path) const { return dir_ / "local" / fs::path(path); }

  const vantu::testing::TempFolder temp_{"vantu-faults"};
  const fs::path dir_ = temp_.path();
  std::unique_ptr<FaultProxy> proxy_;
};

std::optional<std::string> content_at(const ModelTree& tree, const std::string& path) {
  auto at = tree.find(path);
  if (at == tree.end() || at->second.is_dir) return std::nullopt;
  return at->second.content;
}

// One change, one failed request for it, then the faults end: the failure is counted, nothing is
// lost or half-written, and the next passes bring the sides together.
TEST_P(SyncFaultsTest, FailedTransferLosesNothingAndHealsAfterwards) {
  enum class Change { Remote, Local, Both, LocalDelete, LocalFolder };
  struct Case {
    const char* name;
    Change change;
    const char* method;
    const char* path_part;
    FaultKind kind;
    unsigned errors;  // failed actions: the one hit and those that needed it
  };
  const Case cases[] = {
      {"download answered 500", Change::Remote, "GET", "a.txt", FaultKind::Status500, 1},
      {"download cut off", Change::Remote, "GET", "a.txt", FaultKind::DropMidAnswer, 1},
      {"download shorter than declared", Change::Remote, "GET", "a.txt", FaultKind::ShortBody, 1},
      {"upload answered 500", Change::Local, "PUT", "a.txt", FaultKind::Status500, 1},
      {"upload cut off", Change::Local, "PUT", "a.txt", FaultKind::DropMidUpload, 1},
      {"upload answer cut off", Change::Local, "PUT", "a.txt", FaultKind::DropMidAnswer, 1},
      {"conflict copy upload cut off", Change::Both, "PUT", "conflict", FaultKind::DropMidUpload,
       1},
      {"conflict download cut off", Change::Both, "GET", "a.txt", FaultKind::DropMidAnswer, 1},
      {"delete answered 500", Change::LocalDelete, "DELETE", "a.txt", FaultKind::Status500, 1},
      {"delete answer cut off", Change::LocalDelete, "DELETE", "a.txt", FaultKind::DropMidAnswer,
       1},
      {"folder creation answered 500", Change::LocalFolder, "MKCOL", "/x", FaultKind::Status500, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_sides();
    SyncModel model(1, server(), config());
    model.create_file(Side::Local, "a.txt");
    model.create_file(Side::Remote, "b.txt");
    model.converge(2);
    ModelTree agreed = model.tree(Side::Local);
    const ModelItem agreed_a = agreed.at("a.txt");
    int64_t local_time = mtime_ns(local("a.txt"));

    switch (c.change) {
      case Change::Remote:
        model.modify(Side::Remote, "a.txt", agreed_a);
        break;
      case Change::Local:
        model.modify(Side::Local, "a.txt", agreed_a);
        break;
      case Change::Both:
        model.modify(Side::Local, "a.txt", agreed_a);
        model.modify(Side::Remote, "a.txt", agreed_a);
        break;
      case Change::LocalDelete:
        model.remove(Side::Local, "a.txt", agreed);
        break;
      case Change::LocalFolder:
        model.create_file(Side::Local, "x/c.txt");
        break;
    }
    auto local_change = content_at(model.tree(Side::Local), "a.txt");
    local_time = c.change == Change::Remote ? local_time : mtime_ns(local("a.txt"));
    auto remote_change = content_at(model.tree(Side::Remote), "a.txt");

    size_t faults_before = proxy_->faults_done().size();
    proxy_->add_rule({c.method, c.path_part, 1, c.kind});
    PassRecord faulted = model.pass(false);
    ASSERT_EQ(proxy_->faults_done().size(), faults_before + 1) << model.report();
    ASSERT_TRUE(faulted.result) << faulted.result.error();
    EXPECT_EQ(faulted.result->errors, c.errors) << model.report();
    ModelTree local_after = model.tree(Side::Local);
    ModelTree remote_after = model.tree(Side::Remote);
    if (c.change == Change::Remote) {
      EXPECT_EQ(content_at(local_after, "a.txt"), agreed_a.content);
      EXPECT_EQ(mtime_ns(local("a.txt")), local_time);
    }
    if (c.change == Change::Local && !server().faults.keeps_cut_uploads) {
      auto remote_a = content_at(remote_after, "a.txt");
      EXPECT_TRUE(remote_a == agreed_a.content || remote_a == local_change)
          << "the server holds part of an upload: " << remote_a.value_or("<none>");
    }
    if (c.change == Change::Both && c.kind == FaultKind::DropMidAnswer) {
      EXPECT_EQ(content_at(local_after, "a.txt"), std::nullopt)
          << "the local version moved to its copy and the server's version did not arrive";
      EXPECT_EQ(content_at(remote_after, "a.txt"), remote_change);
    }

    proxy_->stop_faults();
    model.converge(2);
    EXPECT_TRUE(model.problems.empty()) << model.report();
  }
}

// The final listing fails: the pass reports it, the state files keep their contents, and the
// next passes bring the sides together without losing the change made by the failed one.
TEST_P(SyncFaultsTest, FailedFinalListingKeepsStateFilesAndLosesNothing) {
  SyncModel model(1, server(), config());
  model.create_file(Side::Local, "a.txt");
  model.create_file(Side::Local, "d/b.txt");
  model.converge(2);
  auto journal_before = sync::read_file(journal_path(dir_ / "local"));
  auto pairing_before = sync::read_file(pairing_path(dir_ / "local"));
  ASSERT_TRUE(journal_before && pairing_before);
  model.modify(Side::Local, "a.txt", model.tree(Side::Local).at("a.txt"));
  model.create_file(Side::Remote, "c.txt");

  SyncProgress progress;
  // Only the walk of the final listing reaches d/: the checks made around each transfer are
  // left alone.
  progress.on_action = [&](std::string_view, std::string_view) {
    proxy_->add_rule({"PROPFIND", "Model/d/", 0, FaultKind::DropMidAnswer});
  };
  auto result = sync_pass(config(), progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(sync::read_file(journal_path(dir_ / "local")), journal_before);
  EXPECT_EQ(sync::read_file(pairing_path(dir_ / "local")), pairing_before);
  EXPECT_EQ(server().read_file("Model/a.txt"), content_at(model.tree(Side::Local), "a.txt"));
  EXPECT_TRUE(temporary_files(dir_ / "local").empty());

  proxy_->stop_faults();
  model.converge(3);
  EXPECT_TRUE(model.problems.empty()) << model.report();
}

// Random operations with a share of all requests failing in random ways for two passes, then
// none: every pass keeps every version and leaves no temporary file, and once the faults end
// the sides come together. VANTU_FAULT_SEEDS widens the run; VANTU_MODEL_SEED=<n> replays one.
TEST_P(SyncFaultsTest, RandomFaultsLoseNothingAndConvergeOnceTheyStop) {
  std::vector<uint64_t> seeds;
  if (uint64_t one = env_number("VANTU_MODEL_SEED", 0); one != 0) {
    seeds.push_back(one);
  } else {
    for (uint64_t s = 1; s <= env_number("VANTU_FAULT_SEEDS", 30); ++s)
      seeds.push_back(s);
  }
  int failures = 0;
  for (uint64_t seed : seeds) {
    clear_sides();
    SyncModel model(seed, server(), config());
    for (int round = 0; round < 3 && model.problems.empty(); ++round) {
      model.note(fmt::format("round {}", round));
      model.random_operations(
          static_cast<int>(round == 0 ? 10 + model.pick(10) : 3 + model.pick(8)));
      proxy_->fail_randomly(0.12, seed * 100 + static_cast<uint64_t>(round));
      size_t seen = proxy_->faults_done().size();
      model.pass(false);
      model.pass(false);
      proxy_->stop_faults();
      auto done = proxy_->faults_done();
      for (size_t i = seen; i < done.size(); ++i)
        model.note("  fault: " + done[i]);
      model.converge(3);
    }
    if (!model.problems.empty()) {
      ADD_FAILURE() << model.report();
      if (++failures == 3) break;
    }
  }
  EXPECT_GT(proxy_->faults_done().size(), seeds.size())
      << "the random mode failed too few requests";
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncFaultsTest, all_servers(), ServerKindName());

}  // namespace
}  // namespace vantu::sync::testing
