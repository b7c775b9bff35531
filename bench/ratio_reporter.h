// The benchmarks' reporter: prints the usual table and keeps every run's adjusted times by
// benchmark name, for the ratios each benchmark prints after it. Runs that failed are left out.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kn::bench {

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      real[run.benchmark_name()] = run.GetAdjustedRealTime();
      cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, double> real;
  std::map<std::string, double> cpu;  // for work inside this process alone
};

}  // namespace kn::bench
