// Runs the registered benchmarks and prints, for each pair of a host path
// and its reference, the ratio of their times.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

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
  double target;          // the most the subject may cost, as a ratio of times; 0: none
};

// Runs everything, prints each ratio of subject time to reference time
// against its target, and returns 0.
//
// Page faults are expensive on virtual machines (10 to 20 microseconds each
// here), and glibc hands large freed blocks back to the kernel, so a path
// that allocates a fresh megabyte per call would be measured mostly on
// faults. The allocator is told to keep freed memory, for both sides alike.
inline int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-48s %10s %10s\n", "time ratio (host path / reference)", "ratio", "target");
  for (const Ratio& r : ratios) {
    auto s = reporter.times.find(r.subject), ref = reporter.times.find(r.reference);
    if (s == reporter.times.end() || ref == reporter.times.end() || ref->second <= 0) continue;
    double ratio = s->second / ref->second;
    if (r.target <= 0) {
      std::printf("%-48s %10.3f %10s\n", r.label.c_str(), ratio, "-");
      continue;
    }
    std::printf("%-48s %10.3f %9s%.2f %s\n", r.label.c_str(), ratio, "<= ", r.target,
                ratio <= r.target ? "met" : "NOT MET");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace vtbench
