// The console report of a benchmark program that also keeps each benchmark's
// mean real time per iteration, by function name, for the ratio lines the
// program prints against its peers measured in the same run.
#ifndef KEST_BENCH_RATIO_H
#define KEST_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  // Mean time of the benchmark, 0 when it did not run.
  double Time(const char *name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace bench

#endif
