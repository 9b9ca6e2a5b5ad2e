// Asking a platform fact that is cached per process (VLIBCConfSupportRaid)
// against its peer, the same question read from the settings file each time
// (VLIBCConfDefaultKeyIsYes("supportraid")), over a kestinfo.conf of a
// realistic size (200 keys, the asked one near the end).
#include <kestcore.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  MakeSettings();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double cached = reporter.Time("BM_SupportRaidCached");
  double file = reporter.Time("BM_DefaultKeyIsYesUncached");
  if (cached > 0 && file > 0) std::printf("ratio file lookup / cached fact: %.0f\n", file / cached);
  benchmark::Shutdown();
  return 0;
}
