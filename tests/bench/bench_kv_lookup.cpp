// Key lookups in key-value files of 1,000, 10,000 and 100,000 lines of
// keyN="value of line N", each against an in-process one-pass scan that
// gives the same answer: read the file in 64 KiB blocks, split it into
// lines, take each line's key at its "=" (comments skipped, blanks and
// quotes trimmed) and keep what is wanted.
//  - VLIBCFileGetKeyValue of the last key against the scan stopping at it;
//  - VLIBCFileGetKeys of every key (no wanted list) against the scan keeping
//    every pair in a std::unordered_map;
//  - VLIBCFileGetKeys with many wanted keys (every key of the file up to
//    10,000, spread over the file at 100,000 lines) against the scan looking
//    each key up in a std::unordered_set of the wanted keys.
// Ours fills a VLIBCSzHash, the peer a std::unordered_map; a third figure,
// the scan filling a VLIBCSzHash, shows how much of the difference is the
// hash's own cost.
#include <kestcore.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Each size is both a benchmark argument and the key into the maps below, picking that size's file
// and wanted keys.
const int kSizes[] = {1000, 10000, 100000};
// With this cap the 100,000-line file gets 10,000 wanted keys and the two smaller files get every
// key.
const int kMaxWanted = 10000;
std::string g_dir;
std::map<int, std::string> g_file;
// Owns the wanted lists handed to VLIBCFileGetKeys; RemoveFiles frees them.
std::map<int, VLIBCSzList *> g_wanted;
// Holds the same keys as g_wanted, in the same order, as C++ strings for the peers and for the
// expected counts.
std::map<int, std::vector<std::string>> g_wanted_keys;

// Must run before the benchmarks, which only look paths and keys up in the globals above.
void MakeFiles() {
  char tmpl[] = "/tmp/kvbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  for (int n : kSizes) {
    std::string path = g_dir + "/kv" + std::to_string(n) + ".conf";
    FILE *f = std::fopen(path.c_str(), "w");
    for (int i = 0; i < n; i++) std::fprintf(f, "key%d=\"value of line %d\"\n", i, i);
    std::fclose(f);
    g_file[n] = path;
    VLIBCSzList *w = VLIBCSzListAlloc(512);
    const int want = n < kMaxWanted ? n : kMaxWanted;
    for (int k = 0; k < want; k++) {
      // Spread over the file, the last key always among them.
      std::string key = "key" + std::to_string(n - 1 - static_cast<int>(static_cast<long>(k) * n / want));
      VLIBCSzListPush(&w, key.c_str());
      g_wanted_keys[n].push_back(key);
    }
    g_wanted[n] = w;
  }
}

void RemoveFiles() {
  for (auto &f : g_file) unlink(f.second.c_str());
  for (auto &w : g_wanted) VLIBCSzListFree(w.second);
  // rmdir succeeds only after the unlinks have emptied the folder.
  rmdir(g_dir.c_str());
}

// ------------------------------------------------------------ the peer

std::string_view Trim(const char *b, const char *e) {
  while (b < e && (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
  // The length test keeps a lone " as it is; a pair "" becomes empty.
  if (e - b > 1 && *b == '"' && e[-1] == '"') {
    ++b;
    --e;
  }
  return std::string_view(b, static_cast<size_t>(e - b));
}

// Calls each(key, value) for every key=value line; stops when it returns false.
template <typename Each>
void Scan(const char *path, Each &&each) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // An unopenable file never calls each, which every benchmark below reports as a failed scan.
  if (fd < 0) return;
  std::vector<char> buf(1 << 16);
  size_t have = 0;
  bool go = true;
  for (;;) {
    // New bytes land after the unfinished line carried over from the last block.
    ssize_t n = read(fd, buf.data() + have, buf.size() - have);
    // A read error ends the scan silently, and the tail still in the buffer is never handed to
    // each.
    if (n < 0) break;
    have += static_cast<size_t>(n);
    const char *p = buf.data(), *end = buf.data() + have;
    for (;;) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      // While data keeps coming, a tail without a newline waits for the next read; at end of file
      // (n == 0) it is handled as the last line.
      if (nl == nullptr && n > 0) break;
      const char *le = nl != nullptr ? nl : end;
      // Only a # or ; in the first column marks a comment; a line starting with a blank is still
      // searched for =.
      if (le > p && *p != '#' && *p != ';') {
        const char *eq = static_cast<const char *>(std::memchr(p, '=', static_cast<size_t>(le - p)));
        // The first = splits, so a value may itself hold =; go carries the callback's stop to the
        // outer loop.
        if (eq != nullptr && !(go = each(Trim(p, eq), Trim(eq + 1, le)))) break;
      }
      if (nl == nullptr) break;
      p = nl + 1;
    }
    if (!go || n == 0) break;
    have = static_cast<size_t>(end - p);
    std::memmove(buf.data(), p, have);
    // A line that fills the whole buffer doubles it, so lines over 64 KiB are still read whole.
    if (have == buf.size()) buf.resize(buf.size() * 2);
  }
  close(fd);
}

// ------------------------------------------------------------ GetKeyValue

void BM_GetKeyValueLast(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::string key = "key" + std::to_string(n - 1);
  char buf[64];
  for (auto _ : state) {
    if (VLIBCFileGetKeyValue(g_file[n].c_str(), key.c_str(), buf, sizeof(buf), 0) <= 0)
      state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(buf);
  }
}

void BM_ScanKeyValueLast(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  std::string key = "key" + std::to_string(n - 1);
  char buf[64];
  for (auto _ : state) {
    bool found = false;
    // Returning false at the match ends the scan at that line, the last one in the file.
    Scan(g_file[n].c_str(), [&](std::string_view k, std::string_view v) {
      if (k != key) return true;
      // A value of 64 bytes or more is not copied but still counts as found.
      if (v.size() < sizeof(buf)) {
        std::memcpy(buf, v.data(), v.size());
        buf[v.size()] = '\0';
      }
      found = true;
      return false;
    });
    if (!found) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(buf);
  }
}

// ------------------------------------------------------------ GetKeys, all

void BM_GetKeysAll(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    // With no wanted list, every one of the n pairs must come back for the run to count.
    if (VLIBCFileGetKeys(g_file[n].c_str(), nullptr, &h, "=") != n) state.SkipWithError("lookup failed");
    VLIBCSzHashFree(h);
  }
}

void BM_ScanKeysAll(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> m;
    Scan(g_file[n].c_str(), [&](std::string_view k, std::string_view v) {
      m[std::string(k)].assign(v.data(), v.size());
      return true;
    });
    if (static_cast<int>(m.size()) != n) state.SkipWithError("scan failed");
  }
}

void BM_ScanKeysAllIntoSzHash(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  // k and v live outside the timing loop and only turn each view into NUL-terminated text for the
  // C call.
  std::string k, v;
  for (auto _ : state) {
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    Scan(g_file[n].c_str(), [&](std::string_view key, std::string_view value) {
      k.assign(key.data(), key.size());
      v.assign(value.data(), value.size());
      VLIBCSzHashSetValue(&h, k.c_str(), v.c_str());
      return true;
    });
    if (h->count != n) state.SkipWithError("scan failed");
    VLIBCSzHashFree(h);
  }
}

// ------------------------------------------------------------ GetKeys, many wanted

void BM_GetKeysMany(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const int want = static_cast<int>(g_wanted_keys[n].size());
  for (auto _ : state) {
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    if (VLIBCFileGetKeys(g_file[n].c_str(), g_wanted[n], &h, "=") != want) state.SkipWithError("lookup failed");
    VLIBCSzHashFree(h);
  }
}

void BM_ScanKeysMany(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> &keys = g_wanted_keys[n];
  for (auto _ : state) {
    // Rebuilt each iteration, since the scan erases keys as it finds them; the views point into
    // g_wanted_keys, which outlives the run.
    std::unordered_set<std::string_view> left(keys.begin(), keys.end());
    std::unordered_map<std::string, std::string> m;
    Scan(g_file[n].c_str(), [&](std::string_view k, std::string_view v) {
      auto it = left.find(k);
      if (it == left.end()) return true;
      left.erase(it);
      m[std::string(k)].assign(v.data(), v.size());
      // The scan stops once every wanted key is found, but the last key of each file is always
      // wanted, so here it still reads to the end.
      return !left.empty();
    });
    if (m.size() != keys.size()) state.SkipWithError("scan failed");
  }
}

void BM_ScanKeysManyIntoSzHash(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> &keys = g_wanted_keys[n];
  std::string k, v;
  for (auto _ : state) {
    std::unordered_set<std::string_view> left(keys.begin(), keys.end());
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    Scan(g_file[n].c_str(), [&](std::string_view key, std::string_view value) {
      auto it = left.find(key);
      if (it == left.end()) return true;
      left.erase(it);
      k.assign(key.data(), key.size());
      v.assign(value.data(), value.size());
      VLIBCSzHashSetValue(&h, k.c_str(), v.c_str());
      return !left.empty();
    });
    if (h->count != static_cast<int>(keys.size())) state.SkipWithError("scan failed");
    VLIBCSzHashFree(h);
  }
}

// Each benchmark runs at the three sizes and is named as in "BM_GetKeysAll/1000", the names main
// pairs up for ratios.
#define KV_BENCH(fn) BENCHMARK(fn)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
KV_BENCH(BM_GetKeyValueLast);
KV_BENCH(BM_ScanKeyValueLast);
KV_BENCH(BM_GetKeysAll);
KV_BENCH(BM_ScanKeysAll);
KV_BENCH(BM_ScanKeysAllIntoSzHash);
KV_BENCH(BM_GetKeysMany);
KV_BENCH(BM_ScanKeysMany);
KV_BENCH(BM_ScanKeysManyIntoSzHash);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Files are made after flag parsing and before any benchmark runs; RemoveFiles runs only after
  // the ratios are printed.
  MakeFiles();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int n : kSizes) {
    // Gives "/1000" and so on, the suffix the benchmark library appends for the argument.
    const std::string a = "/" + std::to_string(n);
    const std::string lines = std::to_string(n) + " lines";
    const std::string wanted = std::to_string(g_wanted_keys[n].size()) + " wanted keys";
    reporter.PrintRatio("GetKeyValue last key / one-pass scan, " + lines, "BM_GetKeyValueLast" + a,
                        "BM_ScanKeyValueLast" + a);
    reporter.PrintRatio("GetKeys all keys / one-pass scan into unordered_map, " + lines, "BM_GetKeysAll" + a,
                        "BM_ScanKeysAll" + a);
    reporter.PrintRatio("GetKeys all keys / one-pass scan into VLIBCSzHash, " + lines, "BM_GetKeysAll" + a,
                        "BM_ScanKeysAllIntoSzHash" + a);
    reporter.PrintRatio("GetKeys " + wanted + " / one-pass scan with a set into unordered_map, " + lines,
                        "BM_GetKeysMany" + a, "BM_ScanKeysMany" + a);
    reporter.PrintRatio("GetKeys " + wanted + " / one-pass scan with a set into VLIBCSzHash, " + lines,
                        "BM_GetKeysMany" + a, "BM_ScanKeysManyIntoSzHash" + a);
  }
  RemoveFiles();
  benchmark::Shutdown();
  return 0;
}
