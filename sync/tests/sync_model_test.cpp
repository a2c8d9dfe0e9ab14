#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "sync/tests/sync_model.hpp"
#include "sync/tests/webdav_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::sync::testing {
namespace {
namespace fs = std::filesystem;

class SyncModelTest : public WebDavServerTest, public ::testing::WithParamInterface<ServerKind> {
 public:
  ServerKind server_kind() const override { return GetParam(); }

  SyncConfig config() const { return model_config(server(), server().base_url, dir_ / "local"); }

  // A fresh, empty pair of sides for each seed.
  void clear_sides() {
    server().reset();
    std::error_code ignored;
    fs::remove_all(dir_ / "local", ignored);
  }

  const WebDavServer& server_ref() const { return server(); }

  const vantu::testing::TempFolder temp_{"vantu-model"};
  const fs::path dir_ = temp_.path();
};

// Rounds of random operations on both sides, each followed by a pass (for every third seed with
// further local operations while it runs) and by quiet passes that must bring the sides together.
// VANTU_MODEL_SEED=<n> replays one seed (VANTU_MODEL_VERBOSE=1 prints its steps);
// VANTU_MODEL_SEEDS and VANTU_MODEL_ROUNDS widen the run. Servers other than Apache run fewer
// seeds by default, to keep the suite quick.
// With `interrupted`, each round's first pass is cut off at a random point, half of the time with
// its last checkpoint taken back, and the quiet passes resume from it.
// With `rewrites_after_pass`, every pass is followed at once by same-size rewrites of the server
// files written in the second of its final listing.
void run_seeds(SyncModelTest& test, bool remote_changes_during_pass, bool interrupted = false,
               bool rewrites_after_pass = false) {
  std::vector<uint64_t> seeds;
  if (uint64_t one = env_number("VANTU_MODEL_SEED", 0); one != 0) {
    seeds.push_back(one);
  } else {
    const uint64_t count = test.server_ref().kind == ServerKind::Apache ? 200 : 40;
    for (uint64_t s = 1; s <= env_number("VANTU_MODEL_SEEDS", count); ++s)
      seeds.push_back(s);
  }
  const int rounds = static_cast<int>(env_number("VANTU_MODEL_ROUNDS", 3));
  int failures = 0;
  for (uint64_t seed : seeds) {
    test.clear_sides();
    SyncModel model(seed, test.server_ref(), test.config());
    model.remote_changes_during_pass = remote_changes_during_pass;
    bool during = seed % 3 == 0;
    for (int round = 0; round < rounds && model.problems.empty(); ++round) {
      model.note(fmt::format("round {}", round));
      model.random_operations(
          static_cast<int>(round == 0 ? 10 + model.pick(10) : 3 + model.pick(8)));
      if (interrupted) {
        model.interrupt_at = static_cast<int>(1 + model.pick(12));
        model.interrupt_drops_last_result = model.pick(2) == 0;
      }
      model.pass(during);
      if (rewrites_after_pass) model.rewrite_recent_server_files();
      model.converge(during || interrupted ? 3 : 2);
    }
    if (env_number("VANTU_MODEL_VERBOSE", 0) != 0) std::printf("%s", model.report().c_str());
    if (!model.problems.empty()) {
      ADD_FAILURE() << model.report();
      if (++failures == 3) break;
    }
  }
}

TEST_P(SyncModelTest, RandomOperationsLoseNothingAndConverge) {
  run_seeds(*this, false);
}

// Server-side changes made while a pass runs, to paths the pass has not reached yet, survive the
// uploads and deletes planned from the first listing. A server that checks no If-Match /
// If-None-Match overwrites them itself.
TEST_P(SyncModelTest, ServerChangesDuringAPassSurvive) {
  if (server().faults.ignores_conditions)
    GTEST_SKIP() << server_name(GetParam()) << " checks no If-Match or If-None-Match";
  run_seeds(*this, true);
}

// Passes cut off between actions, or right after an action before its checkpoint, lose nothing,
// and the pass that resumes takes none of their work for a change on both sides.
TEST_P(SyncModelTest, InterruptedPassesResumeWithoutConflictsOfTheirOwnWork) {
  if (server().faults.keeps_cut_uploads)
    GTEST_SKIP() << server_name(GetParam())
                 << " keeps a cut upload's part and lock, so the resuming pass may be refused";
  run_seeds(*this, false, true);
}

// A server file rewritten with the same size in the second of a pass's final listing keeps a
// change token made of time and length (on servers that list no entity tag): the next passes
// must still see the change, neither overwriting nor deleting it, and then go quiet.
TEST_P(SyncModelTest, SameSizeServerRewritesRightAfterAListingAreSeen) {
  if (!server().faults.lists_no_etag)
    GTEST_SKIP() << server_name(GetParam()) << " lists entity tags, which such a rewrite changes";
  run_seeds(*this, false, false, true);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncModelTest, all_servers(), ServerKindName());

}  // namespace
}  // namespace vantu::sync::testing
