// Runs the registered benchmarks and prints, for each pair of a host path
// and its reference, the ratio of their times.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Host.h"

namespace vtbench {

// The host of a benchmark hands out the strings a plug-in asks for unfilled,
// as the references' runtimes do (the tests' host zeroes them).
inline void PrepareHost(vthost::Host& host) { host.setFillNewStrings(false); }

// A size in bytes as it reads in a ratio's label: "64 B", "1 KiB", "4 MiB".
inline std::string SizeLabel(int64_t bytes) {
  return bytes >= (1 << 20) ? std::to_string(bytes >> 20) + " MiB"
         : bytes >= 1024    ? std::to_string(bytes >> 10) + " KiB"
                            : std::to_string(bytes) + " B";
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times[r.run_name.str()].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of a benchmark's repetitions (--benchmark_repetitions=N), so
  // one disturbed run does not decide a ratio; 0 when it did not run.
  double median(const std::string& name) const {
    auto it = times.find(name);
    if (it == times.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  // How far a benchmark's repetitions lie apart: (slowest - fastest) /
  // median, in percent; 0 for a single run.
  double spread(const std::string& name) const {
    auto it = times.find(name);
    double m = median(name);
    if (m <= 0) return 0;
    auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
    return 100 * (*hi - *lo) / m;
  }
  std::map<std::string, std::vector<double>> times;
};

struct Ratio {
  std::string label;
  std::string subject;    // benchmark name of the host path
  std::string reference;  // benchmark name of the reference
  double target;          // the most the subject may cost, as a ratio of times; 0: none
};

// Runs everything, prints each ratio of subject time to reference time
// (medians of the repetitions) against its target, with the spread of
// either side's repetitions, then whatever `more` prints from the collected
// times, and returns 0.
//
// Page faults are expensive on virtual machines (10 to 20 microseconds each
// here), and glibc hands large freed blocks back to the kernel, so a path
// that allocates a fresh megabyte per call would be measured mostly on
// faults. The allocator is told to keep freed memory, for both sides alike.
//
// Repetitions run in a random interleaved order unless the command line says
// otherwise, so that a slow spell of a shared machine falls on a subject and
// its reference alike instead of on whichever ran then.
inline int RunAndReport(int argc, char** argv, const std::vector<Ratio>& ratios,
                        const std::function<void(const CollectingReporter&)>& more = {}) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  if (std::none_of(args.begin(), args.end(), [](const char* a) {
        return std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
      }))
    args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-48s %10s %10s  %s\n", "time ratio (host path / reference)", "ratio", "target",
              "spread % (host path, reference)");
  for (const Ratio& r : ratios) {
    double subject = reporter.median(r.subject), reference = reporter.median(r.reference);
    if (subject <= 0 || reference <= 0) continue;
    double ratio = subject / reference;
    const std::string spread = "(" + std::to_string(static_cast<int>(reporter.spread(r.subject) + 0.5)) + ", " +
                               std::to_string(static_cast<int>(reporter.spread(r.reference) + 0.5)) + ")";
    if (r.target <= 0) {
      std::printf("%-48s %10.3f %10s  %s\n", r.label.c_str(), ratio, "-", spread.c_str());
      continue;
    }
    std::printf("%-48s %10.3f %9s%.2f %s  %s\n", r.label.c_str(), ratio, "<= ", r.target,
                ratio <= r.target ? "met" : "NOT MET", spread.c_str());
  }
  if (more) more(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vtbench
