// The console report of a benchmark program that also keeps each benchmark's
// real time per iteration, by name ("BM_X", or "BM_X/ARG" for a benchmark
// with an argument), for the ratio lines the program prints against its peers
// measured in the same run, and its CPU time, which a machine shared with
// other work disturbs less (in-process benchmarks take their ratios from it).
// With repetitions (scripts/bench.sh runs them
// randomly interleaved, so that ours and the peer take turns under the same
// load) the median of the repetitions counts.
#ifndef KEST_BENCH_RATIO_H
#define KEST_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.iterations <= 0 || r.error_occurred) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      if (r.run_type == Run::RT_Aggregate) {
        // Only aggregates are shown (--benchmark_display_aggregates_only):
        // the median of the repetitions stands for them.
        if (r.aggregate_name != "median") continue;
        times_[name] = {r.real_accumulated_time / static_cast<double>(r.iterations)};
        cpu_[name] = {r.cpu_accumulated_time / static_cast<double>(r.iterations)};
        median_seen_.insert(name);
      } else if (median_seen_.count(name) == 0) {
        times_[name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
        cpu_[name].push_back(r.cpu_accumulated_time / static_cast<double>(r.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Median real time in seconds, 0 when it did not run.
  double Time(const std::string &name) const { return Median(times_, name); }
  // Median CPU time in seconds, 0 when it did not run.
  double CpuTime(const std::string &name) const { return Median(cpu_, name); }
  // Prints "ratio LABEL: OURS / PEER = R" when both ran: of the CPU times
  // with the ratio of the real times after it, or (by_cpu false, for
  // benchmarks whose work is done in child processes) of the real times.
  void PrintRatio(const std::string &label, const std::string &ours, const std::string &peer,
                  bool by_cpu = true) const {
    double a = by_cpu ? CpuTime(ours) : Time(ours), b = by_cpu ? CpuTime(peer) : Time(peer);
    if (a <= 0 || b <= 0) return;
    if (by_cpu)
      std::printf("ratio %s: %.4g us / %.4g us CPU = %.2f (real time ratio %.2f)\n", label.c_str(), a * 1e6, b * 1e6,
                  a / b, Time(peer) > 0 ? Time(ours) / Time(peer) : 0.0);
    else
      std::printf("ratio %s: %.4g us / %.4g us real = %.2f\n", label.c_str(), a * 1e6, b * 1e6, a / b);
  }

 private:
  using Times = std::map<std::string, std::vector<double>>;
  static double Median(const Times &t, const std::string &name) {
    auto it = t.find(name);
    if (it == t.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  Times times_, cpu_;
  std::set<std::string> median_seen_;
};

}  // namespace bench

#endif
