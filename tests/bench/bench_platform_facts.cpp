// Asking a platform fact that is cached per process (VLIBCConfSupportRaid)
// against its peer, the same question read from the settings file each time
// (VLIBCConfDefaultKeyIsYes("supportraid")), over a kestinfo.conf of a
// realistic size (200 keys, the asked one near the end).
#include <kestcore.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

void MakeSettings() {
  FILE *f = std::fopen(VLIBC_KESTINFO_DEFAULTS, "w");
  if (f == nullptr) std::abort();
  for (int i = 0; i < 190; i++) std::fprintf(f, "platform_key_%d=\"value %d\"\n", i, i);
  std::fprintf(f, "supportraid=\"yes\"\n");
  for (int i = 190; i < 199; i++) std::fprintf(f, "platform_key_%d=\"value %d\"\n", i, i);
  std::fclose(f);
}

void BM_SupportRaidCached(benchmark::State &state) {
  for (auto _ : state) {
    if (VLIBCConfSupportRaid() != 1) state.SkipWithError("fact is no");
  }
}
BENCHMARK(BM_SupportRaidCached);

void BM_DefaultKeyIsYesUncached(benchmark::State &state) {
  for (auto _ : state) {
    if (VLIBCConfDefaultKeyIsYes("supportraid") != 1) state.SkipWithError("fact is no");
  }
}
BENCHMARK(BM_DefaultKeyIsYesUncached);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times_[r.run_name.function_name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const char *name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  MakeSettings();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double cached = reporter.Time("BM_SupportRaidCached");
  double file = reporter.Time("BM_DefaultKeyIsYesUncached");
  if (cached > 0 && file > 0) std::printf("ratio file lookup / cached fact: %.0f\n", file / cached);
  benchmark::Shutdown();
  return 0;
}
