// Saving and loading a journal of 100,000 entries: times, and the peak RSS of each.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "bench/bench_util.hpp"
#include "sync/state_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantu::sync;

Journal big_journal() {
  Journal journal;
  for (int d = 0; d < 1000; ++d) {
    journal[fmt::format("folder {:03}", d)] = {EntryKind::Dir, "", 0, 0};
    for (int f = 0; f < 99; ++f)
      journal[fmt::format("folder {:03}/file {:02}.txt", d, f)] = {
          EntryKind::File, fmt::format("{:x}-5f1a2b3c4d5e6", d * 100 + f),
          static_cast<uint64_t>(1000 + f), 1767322245000ull + f};
  }
  return journal;
}

void BM_JournalSave(benchmark::State& state) {
  const vantu::bench::ScratchFolder folder("journal_bench");
  auto journal = big_journal();
  for (auto _ : state)
    if (!save_journal(folder.path(), journal)) state.SkipWithError("save failed");
  state.counters["entries"] = static_cast<double>(journal.size());
}
BENCHMARK(BM_JournalSave)->Unit(benchmark::kMillisecond);

void BM_JournalLoad(benchmark::State& state) {
  const vantu::bench::ScratchFolder folder("journal_bench");
  auto journal = big_journal();
  if (!save_journal(folder.path(), journal)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = load_journal(folder.path());
    if (loaded.size() != journal.size()) state.SkipWithError("load lost entries");
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(journal_path(folder.path())));
}
BENCHMARK(BM_JournalLoad)->Unit(benchmark::kMillisecond);

// Each step in a child of its own, started before the timed runs have grown this process.
void report_peak_rss() {
  const vantu::bench::ScratchFolder folder("journal_bench");
  const size_t entries = big_journal().size();
  auto built = vantu::bench::measure_in_child([] {
    auto journal = big_journal();
    benchmark::DoNotOptimize(journal);
    return 0;
  });
  auto saved = vantu::bench::measure_in_child(
      [&] { return save_journal(folder.path(), big_journal()) ? 0 : 1; });
  auto loaded = vantu::bench::measure_in_child(
      [&] { return load_journal(folder.path()).size() == entries ? 0 : 1; });
  std::printf(
      "peak RSS: journal built %ld KiB, built and saved %ld KiB (save adds %ld KiB), loaded %ld "
      "KiB\n",
      built.peak_rss_kib, saved.peak_rss_kib, saved.peak_rss_kib - built.peak_rss_kib,
      loaded.peak_rss_kib);
}

}  // namespace

int main(int argc, char** argv) {
  report_peak_rss();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
