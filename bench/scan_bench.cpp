// scan_local of a 100,000-file tree, against find reading the same sizes and times.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench/bench_util.hpp"
#include "sync/local_scan.hpp"

namespace fs = std::filesystem;
using namespace vantu;

int main() {
  const bench::ScratchFolder scratch("scan_bench");
  const fs::path& root = scratch.path();
  constexpr int kFolders = 1000, kFilesPerFolder = 100;
  for (int d = 0; d < kFolders; ++d) {
    fs::path folder = root / fmt::format("folder {:03}", d / 10) / fmt::format("sub {:02}", d % 10);
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      int fd = ::open((folder / fmt::format("file {:03}.txt", f)).c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, "x", f % 2) < 0) return 1;
      ::close(fd);
    }
  }
  size_t listed = sync::scan_local(root).size();  // also warms the cache for both sides
  auto ours = bench::best_of(5, [&] { return sync::scan_local(root).size() == listed ? 0 : 1; });
  auto find = bench::best_of(5, [&] {
    return bench::shell(
        fmt::format("find {} -printf '%s %T@\\n' >/dev/null", bench::shell_quote(root.string())));
  });
  std::printf("scan_local: %zu entries in %.3f s (cpu %.3f s, peak RSS %ld KiB)\n", listed,
              ours.wall_s, ours.cpu_s, ours.peak_rss_kib);
  std::printf("find -printf: %.3f s (cpu %.3f s)\n", find.wall_s, find.cpu_s);
  std::printf("ratio scan_local / find = %.3f (goal <= 1.5)\n", ours.wall_s / find.wall_s);
  return 0;
}
