// Runs the registered benchmarks and prints, for each pair of a host path
// and its reference, the ratio of their times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vtbench {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

struct Ratio {
  std::string label;
  std::string subject;    // benchmark name of the host path
  std::string reference;  // benchmark name of the reference
  double target;          // the most the subject may cost, as a ratio of times
};

// Runs everything, prints each ratio of subject time to reference time
// against its target, and returns 0.
inline int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-48s %10s %10s\n", "time ratio (host path / reference)", "ratio", "target");
  for (const Ratio& r : ratios) {
    auto s = reporter.times.find(r.subject), ref = reporter.times.find(r.reference);
    if (s == reporter.times.end() || ref == reporter.times.end() || ref->second <= 0) continue;
    double ratio = s->second / ref->second;
    std::printf("%-48s %10.3f %9s%.2f %s\n", r.label.c_str(), ratio, "<= ", r.target,
                ratio <= r.target ? "met" : "NOT MET");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace vtbench
