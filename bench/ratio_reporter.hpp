#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vantu::bench {

// Console output as usual, then one line per (subject, reference) pair: the subject's time as a
// ratio to the reference measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Pair {
    std::string subject;
    std::string reference;
  };
  explicit RatioReporter(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [subject, reference] : pairs_) {
      auto s = times_.find(subject);
      auto r = times_.find(reference);
      if (s == times_.end() || r == times_.end() || r->second <= 0) continue;
      std::printf("ratio %s / %s = %.3f\n", subject.c_str(), reference.c_str(),
                  s->second / r->second);
    }
  }

 private:
  std::vector<Pair> pairs_;
  std::map<std::string, double> times_;
};

inline int run_with_ratios(int argc, char** argv, std::vector<RatioReporter::Pair> pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vantu::bench
