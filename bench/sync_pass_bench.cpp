// sync_pass against the Apache fixture: a no-change pass and a first download of 100 × 100 files
// of 1–4 KiB beside rclone bisync and rclone copy in the same run, and the peak RSS of a no-change
// pass over 100,000 files.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "bench/bench_util.hpp"
#include "sync/sync_pass.hpp"
#include "sync/tests/apache_server.hpp"

namespace fs = std::filesystem;
using namespace vantu;

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  return 1;
}

std::string relative_name(int folder, int file) {
  return fmt::format("folder {:04}/file {:03}.txt", folder, file);
}

// The server side written straight into its data folder: far quicker than uploading it.
void write_random_tree(const sync::testing::ApacheServer& server, int folders, int files) {
  std::mt19937_64 random(20261215);
  for (int d = 0; d < folders; ++d) {
    for (int f = 0; f < files; ++f) {
      std::string content(1024 + random() % 3073, '\0');
      for (char& c : content)
        c = static_cast<char>(random());
      server.write_file(relative_name(d, f), content);
    }
  }
}

void write_small_tree(const sync::testing::ApacheServer& server, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    for (int f = 0; f < files; ++f)
      server.write_file(relative_name(d, f), fmt::format("{} {}\n", d, f));
  }
}

// Apache hands out weak entity tags for about a second after a write.
void wait_for_strong_tags() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

sync::SyncConfig config_for(const sync::testing::ApacheServer& server, const fs::path& local) {
  sync::SyncConfig config;
  config.server_url = server.base_url;
  config.email = server.email;
  config.password = server.password;
  config.local_dir = local.string();
  return config;
}

// A pass that must download exactly `downloads` files and do nothing else.
int expect_pass(const sync::SyncConfig& config, uint32_t downloads) {
  auto summary = sync::sync_pass(config, {});
  if (!summary) return fail("sync_pass: " + summary.error());
  const auto& s = *summary;
  uint32_t others = s.uploaded + s.deleted_local + s.deleted_remote + s.mkdir_remote + s.conflicts +
                    s.errors + (downloads == 0 ? s.mkdir_local : 0);
  if (s.downloaded != downloads || others != 0)
    return fail(fmt::format("unexpected pass: {}", sync::summary_to_json(s).dump()));
  return 0;
}

// An rclone configuration with the drive as remote "drive:".
std::string write_rclone_config(const sync::testing::ApacheServer& server, const fs::path& work) {
  std::string obscured;
  std::string command = "rclone obscure " + bench::shell_quote(server.password);
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out))
      obscured += buffer;
    ::pclose(out);
  }
  while (!obscured.empty() && (obscured.back() == '\n' || obscured.back() == '\r'))
    obscured.pop_back();
  if (obscured.empty()) return {};
  fs::path path = work / "rclone.conf";
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return {};
  std::fprintf(file, "[drive]\ntype = webdav\nurl = %s\nvendor = owncloud\nuser = %s\npass = %s\n",
               server.drive_url().c_str(), server.email.c_str(), obscured.c_str());
  if (std::fclose(file) != 0) return {};
  return path.string();
}

void print_pair(const char* what, const bench::Timing& ours, const char* reference_name,
                const bench::Timing& reference, const char* goal) {
  std::printf("%s: ours %.3f s (cpu %.3f s, peak RSS %ld KiB), %s %.3f s (cpu %.3f s)\n", what,
              ours.wall_s, ours.cpu_s, ours.peak_rss_kib, reference_name, reference.wall_s,
              reference.cpu_s);
  std::printf("%s: ratio wall %.3f, ratio cpu %.3f%s\n", what, ours.wall_s / reference.wall_s,
              ours.cpu_s / reference.cpu_s, goal);
}

}  // namespace

int main() {
  // Children flush inherited buffers: without line buffering a redirected report would repeat.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string error;
  auto* server = sync::testing::ApacheServer::shared(&error);
  if (!server) return fail("Apache did not start: " + error);
  const bench::ScratchFolder scratch("sync_pass_bench");
  const fs::path& work = scratch.path();
  std::string rclone_config = write_rclone_config(*server, work);
  if (rclone_config.empty()) return fail("cannot write the rclone configuration");
  std::string rclone = "rclone -q --config " + bench::shell_quote(rclone_config);

  constexpr int kFolders = 100, kFiles = 100;
  server->reset();
  write_random_tree(*server, kFolders, kFiles);
  wait_for_strong_tags();
  const auto ours_config = config_for(*server, work / "ours");
  auto first = bench::measure_in_child([&] { return expect_pass(ours_config, kFolders * kFiles); });
  fs::path theirs = work / "rclone";
  auto copy = bench::measure_in_child(
      [&] { return bench::shell(rclone + " copy drive: " + bench::shell_quote(theirs.string())); });
  print_pair("first pass, 10,000 files of 1-4 KiB", first, "rclone copy", copy, "");

  wait_for_strong_tags();
  if (expect_pass(ours_config, 0) != 0) return 1;
  auto ours = bench::best_of(3, [&] { return expect_pass(ours_config, 0); });
  std::string bisync =
      fmt::format("{} bisync {} drive: --workdir {}", rclone, bench::shell_quote(theirs.string()),
                  bench::shell_quote((work / "bisync").string()));
  if (bench::shell(bisync + " --resync") != 0) return fail("rclone bisync --resync failed");
  auto reference = bench::best_of(3, [&] { return bench::shell(bisync); });
  print_pair("no-change pass, 10,000 files", ours, "rclone bisync", reference,
             " (goal wall <= 0.4)");

  constexpr int kBigFolders = 1000;
  server->reset();
  write_small_tree(*server, kBigFolders, kFiles);
  wait_for_strong_tags();
  const auto big_config = config_for(*server, work / "big");
  auto big_first =
      bench::measure_in_child([&] { return expect_pass(big_config, kBigFolders * kFiles); });
  wait_for_strong_tags();
  auto big = bench::measure_in_child([&] { return expect_pass(big_config, 0); });
  std::printf("first pass, 100,000 files: %.3f s (cpu %.3f s, peak RSS %ld KiB)\n",
              big_first.wall_s, big_first.cpu_s, big_first.peak_rss_kib);
  std::printf(
      "no-change pass, 100,000 files: %.3f s (cpu %.3f s), peak RSS %ld KiB (goal <= 153600 "
      "KiB)\n",
      big.wall_s, big.cpu_s, big.peak_rss_kib);

  server->reset();
  return 0;
}
