// A 500 MiB upload and download against the Apache fixture, against curl in the same run, and
// the limiter's accuracy on a 4 MiB transfer at 1 MiB/s.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_util.hpp"
#include "sync/tests/apache_server.hpp"
#include "sync/webdav_client.hpp"

namespace fs = std::filesystem;
using namespace vantu;

namespace {

bool write_random_file(const fs::path& path, size_t mib) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= block.size(); i += 8) {
    uint64_t v = random();
    std::memcpy(block.data() + i, &v, 8);
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  for (size_t i = 0; i < mib; ++i) {
    block[i % block.size()] ^= 1;
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return false;
  }
  return ::close(fd) == 0;
}

sync::Result<sync::WebDavClient> client_for(const sync::testing::ApacheServer& server,
                                            uint64_t up = 0, uint64_t down = 0) {
  auto client = sync::WebDavClient::create(server.base_url, server.email, server.password, "");
  if (!client) return client;
  return std::move(*client).with_limits(up, down);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  std::string error;
  auto* server = sync::testing::ApacheServer::shared(&error);
  if (!server) return fail("Apache did not start: " + error);
  server->reset();
  const bench::ScratchFolder scratch("transfer_bench");
  const fs::path& work = scratch.path();
  fs::path source = work / "big.bin";
  constexpr size_t kMiB = 500;
  if (!write_random_file(source, kMiB)) return fail("cannot write the test file");

  auto upload = bench::measure_in_child([&] {
    auto client = client_for(*server);
    if (!client) return fail(client.error());
    auto body = sync::UploadSource::open_file(source);
    if (!body) return fail(body.error());
    auto done = client->put("ours.bin", std::move(*body), "application/octet-stream");
    return done ? 0 : fail(done.error());
  });
  auto download = bench::measure_in_child([&] {
    auto client = client_for(*server);
    if (!client) return fail(client.error());
    auto done = client->get("ours.bin", work / "ours.bin");
    return done ? 0 : fail(done.error());
  });
  if (fs::file_size(work / "ours.bin") != kMiB << 20) return fail("download has the wrong size");

  std::string user = bench::shell_quote(server->email + ":" + server->password);
  std::string url = server->drive_url() + "/curl.bin";
  auto curl_up = bench::measure_in_child([&] {
    return bench::shell(fmt::format("curl -sf -u {} -T {} {} -o /dev/null", user,
                                    bench::shell_quote(source.string()), bench::shell_quote(url)));
  });
  // Our download is flushed to disk before it replaces the old file; the reference does the same.
  auto curl_down = bench::measure_in_child([&] {
    auto target = bench::shell_quote((work / "curl.bin").string());
    return bench::shell(fmt::format("curl -sf -u {} -o {} {} && sync {}", user, target,
                                    bench::shell_quote(url), target));
  });

  double mib = static_cast<double>(kMiB);
  std::printf("upload 500 MiB:   ours %.0f MiB/s (peak RSS %ld KiB), curl %.0f MiB/s; ratio %.2f\n",
              mib / upload.wall_s, upload.peak_rss_kib, mib / curl_up.wall_s,
              curl_up.wall_s / upload.wall_s);
  std::printf(
      "download 500 MiB: ours %.0f MiB/s (peak RSS %ld KiB), curl + sync %.0f MiB/s; ratio %.2f\n",
      mib / download.wall_s, download.peak_rss_kib, mib / curl_down.wall_s,
      curl_down.wall_s / download.wall_s);
  std::printf("(ratio = our throughput / curl's, goal >= 0.8; peak RSS goal <= 65536 KiB)\n");

  fs::path small = work / "small.bin";
  if (!write_random_file(small, 4)) return fail("cannot write the small file");
  auto limited_up = bench::measure_in_child([&] {
    auto client = client_for(*server, 1 << 20, 0);
    if (!client) return fail(client.error());
    auto body = sync::UploadSource::open_file(small);
    if (!body) return fail(body.error());
    auto done = client->put("limited.bin", std::move(*body), "application/octet-stream");
    return done ? 0 : fail(done.error());
  });
  auto limited_down = bench::measure_in_child([&] {
    auto client = client_for(*server, 0, 1 << 20);
    if (!client) return fail(client.error());
    auto done = client->get("limited.bin", work / "limited.bin");
    return done ? 0 : fail(done.error());
  });
  std::printf(
      "4 MiB at 1 MiB/s: upload %.2f s (%+.1f %%), download %.2f s (%+.1f %%); goal 4 s +-5 %%\n",
      limited_up.wall_s, (limited_up.wall_s / 4 - 1) * 100, limited_down.wall_s,
      (limited_down.wall_s / 4 - 1) * 100);
  server->reset();
  return 0;
}
