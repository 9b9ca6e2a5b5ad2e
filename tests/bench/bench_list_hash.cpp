// String hash and sorted string list against their std:: peers at 10,000 and
// 100,000 keys, measured in the same run; the ratio lines at the end give
// each one's CPU time over its peer's (CPU time: the shared build machines
// are rarely idle).
#include <kestcore.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Key i is "share/volume(i%97)/key-(i*7919 mod 100003)", so i=13 gives share/volume13/key-2944;
// 7919 is prime and does not divide 100003, so keys are distinct at every size used.
struct Data {
  std::vector<std::string> keys, values;
  explicit Data(int n) {
    for (int i = 0; i < n; ++i) {
      keys.push_back("share/volume" + std::to_string(i % 97) + "/key-" + std::to_string(i * 7919 % 100003));
      values.push_back("value-" + std::to_string(i));
    }
    // The fixed seed gives each run and both peers the same shuffled key order; values stay in
    // place, so each key pairs with whatever value shares its index.
    std::mt19937 rng(42);
    std::shuffle(keys.begin(), keys.end(), rng);
  }
};
// Builds each size once on first request, outside any timing loop; the reference stays valid
// because std::map never moves its elements.
const Data &D(int n) {
  static std::map<int, Data> made;
  auto it = made.find(n);
  if (it == made.end()) it = made.emplace(n, Data(n)).first;
  return it->second;
}

void BM_HashSet_VLIBC(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  for (auto _ : st) {
    VLIBCSzHash *h = VLIBCSzHashAlloc(0);
    for (int i = 0; i < kKeys; ++i) VLIBCSzHashSetValue(&h, d.keys[i].c_str(), d.values[i].c_str());
    benchmark::DoNotOptimize(h->count);
    VLIBCSzHashFree(h);
  }
  // Counting kKeys per iteration lets the report also show keys per second.
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_HashSet_Std(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  for (auto _ : st) {
    std::unordered_map<std::string, std::string> m;
    // Both key and value go in as c_str(), so each insert builds its strings from NUL-terminated
    // text.
    for (int i = 0; i < kKeys; ++i) m[d.keys[i].c_str()] = d.values[i].c_str();
    benchmark::DoNotOptimize(m.size());
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_HashGet_VLIBC(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  VLIBCSzHash *h = VLIBCSzHashAlloc(0);
  // The table is filled once before timing, so only lookups are measured; the same holds for each
  // Find and Get benchmark.
  for (int i = 0; i < kKeys; ++i) VLIBCSzHashSetValue(&h, d.keys[i].c_str(), d.values[i].c_str());
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(VLIBCSzHashGetValue(h, d.keys[i].c_str()));
  st.SetItemsProcessed(st.iterations() * kKeys);
  VLIBCSzHashFree(h);
}

void BM_HashGet_Std(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  std::unordered_map<std::string, std::string> m;
  for (int i = 0; i < kKeys; ++i) m[d.keys[i]] = d.values[i];
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) {
      // The C interface hands in NUL-terminated text; so does the peer.
      auto it = m.find(d.keys[i].c_str());
      // Every key looked up was inserted, so it never equals end().
      benchmark::DoNotOptimize(it->second.c_str());
    }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_ListSortedInsert_VLIBC(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  for (auto _ : st) {
    VLIBCSzList *l = VLIBCSzListAlloc(0);
    // Sort mode is set on the empty list, before the first push.
    VLIBCSzListSort(l, VLIBC_LIST_SORTED);
    for (int i = 0; i < kKeys; ++i) VLIBCSzListPush(&l, d.keys[i].c_str());
    benchmark::DoNotOptimize(l->count);
    // Freeing inside the loop times the teardown too, as the vector's destruction is timed at the
    // end of each iteration of its peer.
    VLIBCSzListFree(l);
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_ListSortedInsert_Std(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  for (auto _ : st) {
    std::vector<std::string> v;
    for (int i = 0; i < kKeys; ++i) {
      const char *s = d.keys[i].c_str();
      // The const char * comparator compares without building a temporary string; emplace at the
      // bound keeps v sorted, shifting every later element.
      auto at = std::lower_bound(v.begin(), v.end(), s, [](const std::string &a, const char *b) { return a < b; });
      v.emplace(at, s);
    }
    benchmark::DoNotOptimize(v.size());
  }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

void BM_ListSortedFind_VLIBC(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  VLIBCSzList *l = VLIBCSzListAlloc(0);
  VLIBCSzListSort(l, VLIBC_LIST_SORTED);
  for (int i = 0; i < kKeys; ++i) VLIBCSzListPush(&l, d.keys[i].c_str());
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) benchmark::DoNotOptimize(VLIBCSzListFind(l, d.keys[i].c_str()));
  st.SetItemsProcessed(st.iterations() * kKeys);
  VLIBCSzListFree(l);
}

void BM_ListSortedFind_Std(benchmark::State &st) {
  const int kKeys = static_cast<int>(st.range(0));
  const Data &d = D(kKeys);
  std::vector<std::string> v(d.keys.begin(), d.keys.end());
  std::sort(v.begin(), v.end());
  for (auto _ : st)
    for (int i = 0; i < kKeys; ++i) {
      const char *s = d.keys[i].c_str();
      auto at = std::lower_bound(v.begin(), v.end(), s, [](const std::string &a, const char *b) { return a < b; });
      // Every key is present, so the result is always its index, never -1.
      benchmark::DoNotOptimize(at != v.end() && *at == s ? at - v.begin() : -1);
    }
  st.SetItemsProcessed(st.iterations() * kKeys);
}

// Each runs at 10,000 and 100,000 keys and is named as in "BM_HashSet_VLIBC/10000", the form main
// rebuilds.
BENCHMARK(BM_HashSet_VLIBC)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashSet_Std)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashGet_VLIBC)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashGet_Std)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListSortedInsert_VLIBC)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListSortedInsert_Std)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListSortedFind_VLIBC)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListSortedFind_Std)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Four operations at two sizes give eight ratio lines, each pairing the two names that differ
  // only in _VLIBC and _Std.
  for (const char *op : {"HashSet", "HashGet", "ListSortedInsert", "ListSortedFind"})
    for (const char *n : {"10000", "100000"})
      reporter.PrintRatio(std::string(op) + " VLIBC / std::, " + n + " keys", std::string("BM_") + op + "_VLIBC/" + n,
                          std::string("BM_") + op + "_Std/" + n);
  benchmark::Shutdown();
  return 0;
}
