// String hash and sorted string list against their std:: peers, measured in
// the same run; the table at the end gives each one's CPU time over its
// peer's (CPU time: the shared build machines are rarely idle).
#include <kestcore.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKeys = 10000;

struct Data {
  std::vector<std::string> keys, values;
  Data() {
    for (int i = 0; i < kKeys; ++i) {
      keys.push_back("share/volume" + std::to_string(i % 97) + "/key-" + std::to_string(i * 7919 % 100003));
      values.push_back("value-" + std::to_string(i));
    }
    std::mt19937 rng(42);
    std::shuffle(keys.begin(), keys.end(), rng);
  }
};
const Data &D() {
  static const Data d;
  return d;
}

void BM_HashSet_VLIBC(benchmark::State &st) {
  const Data &d = D();
  for (auto _ : st) {
    VLIBCSzHash *h = VLIBCSzHashAlloc(0);
    for (int i = 0; i < kKeys; ++i) VLIBCSzHashSetValue(&h, d.keys[i].c_str(), d.values[i].c_str());
    benchmark::DoNotOptimize(h->count);
    VLIBCSzHashFree(h);
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_HashSet_Std(benchmark::State &st) {
  const Data &d = D();
  for (auto _ : st) {
    std::unordered_map<std::string, std::string> m;
    for (int i = 0; i < kKeys; ++i) m[d.keys[i].c_str()] = d.values[i].c_str();
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_HashGet_VLIBC(benchmark::State &st) {
  const Data &d = D();
  VLIBCSzHash *h = VLIBCSzHashAlloc(0);
  for (int i = 0; i < kKeys; ++i) VLIBCSzHashSetValue(&h, d.keys[i].c_str(), d.values[i].c_str());
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(VLIBCSzHashGetValue(h, d.keys[i].c_str()));
  st.SetItemsProcessed(st.iterations() * kKeys);
  VLIBCSzHashFree(h);
}

void BM_HashGet_Std(benchmark::State &st) {
  const Data &d = D();
  std::unordered_map<std::string, std::string> m;
  for (int i = 0; i < kKeys; ++i) m[d.keys[i]] = d.values[i];
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) {
      // The C interface hands in NUL-terminated text; so does the peer.
      auto it = m.find(d.keys[i].c_str());
      benchmark::DoNotOptimize(it->second.c_str());
    }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_ListSortedInsert_VLIBC(benchmark::State &st) {
  const Data &d = D();
  for (auto _ : st) {
    VLIBCSzList *l = VLIBCSzListAlloc(0);
    VLIBCSzListSort(l, VLIBC_LIST_SORTED);
    for (int i = 0; i < kKeys; ++i) VLIBCSzListPush(&l, d.keys[i].c_str());
    benchmark::DoNotOptimize(l->count);
    VLIBCSzListFree(l);
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_ListSortedInsert_Std(benchmark::State &st) {
  const Data &d = D();
  for (auto _ : st) {
    std::vector<std::string> v;
    for (int i = 0; i < kKeys; ++i) {
      const char *s = d.keys[i].c_str();
      auto at = std::lower_bound(v.begin(), v.end(), s, [](const std::string &a, const char *b) { return a < b; });
      v.emplace(at, s);
    }
    benchmark::DoNotOptimize(v.size());
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_ListSortedFind_VLIBC(benchmark::State &st) {
  const Data &d = D();
  VLIBCSzList *l = VLIBCSzListAlloc(0);
  VLIBCSzListSort(l, VLIBC_LIST_SORTED);
  for (int i = 0; i < kKeys; ++i) VLIBCSzListPush(&l, d.keys[i].c_str());
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(VLIBCSzListFind(l, d.keys[i].c_str()));
  st.SetItemsProcessed(st.iterations() * kKeys);
  VLIBCSzListFree(l);
}

void BM_ListSortedFind_Std(benchmark::State &st) {
  const Data &d = D();
  std::vector<std::string> v(d.keys.begin(), d.keys.end());
  std::sort(v.begin(), v.end());
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) {
      const char *s = d.keys[i].c_str();
      auto at = std::lower_bound(v.begin(), v.end(), s, [](const std::string &a, const char *b) { return a < b; });
      benchmark::DoNotOptimize(at != v.end() && *at == s ? at - v.begin() : -1);
    }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

BENCHMARK(BM_HashSet_VLIBC);
BENCHMARK(BM_HashSet_Std);
BENCHMARK(BM_HashGet_VLIBC);
BENCHMARK(BM_HashGet_Std);
BENCHMARK(BM_ListSortedInsert_VLIBC);
BENCHMARK(BM_ListSortedInsert_Std);
BENCHMARK(BM_ListSortedFind_VLIBC);
BENCHMARK(BM_ListSortedFind_Std);

// Console output as usual, plus the times kept for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns_[r.benchmark_name()] = r.GetAdjustedCPUTime() * Unit(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-22s %14s %14s %8s\n", "operation (10,000 keys)", "VLIBC cpu ns", "std:: cpu ns", "ratio");
    for (const auto &kv : ns_) {
      const std::string &name = kv.first;
      size_t cut = name.rfind("_VLIBC");
      if (cut == std::string::npos) continue;
      auto peer = ns_.find(name.substr(0, cut) + "_Std");
      if (peer == ns_.end()) continue;
      std::printf("%-22s %14.0f %14.0f %8.2f\n", name.substr(3, cut - 3).c_str(), kv.second, peer->second,
                  kv.second / peer->second);
    }
  }

 private:
  static double Unit(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
