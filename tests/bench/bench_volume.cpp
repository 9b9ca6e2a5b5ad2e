// Volume paths and the volume table.
//  - KESTVolumePathRootParse over paths of every form, against the peer that
//    reads the same ten forms with sscanf (checked to give the same roots
//    before timing).
//  - KESTVolumeTableEnum of a 64-row table, against a std::ifstream +
//    std::istringstream reader of the same six columns into a vector.
// Runs inside the simulator (it writes /run/keststorage/volumetab).
#include <keststorage.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Ten of these paths match one of the ten forms, each once; the last two match none, so the
// failing path is timed as well.
const char *const kPaths[] = {
    "/volume1.snap_3/a/b", "/volume12/share/dir/file", "/volumeGluster3/x", "/volumeX2/a",
    "/volumeUSB2/usbshare1-2/x", "/volumeUSB1/usbshare/dir", "/volumeSATA1/satashare2-3/x",
    "/volumeSATA1/satashare/x", "/volumeSATA/satashare4-5/x", "/volumeSATA/satashare",
    "/volumeUSB1/other/dir", "/srv/data/file",
};

// The peer: the ten forms as scan formats.
int SscanfRoot(const char *path, char *root, size_t size, unsigned *type) {
  // share holds up to 4095 characters plus its NUL, matching the %4095 field width below.
  int a, b, c;
  char share[4096];
  // The snapshot form must come first: sscanf counts only assignments, so the plain form below
  // also returns 1 for "/volume1.snap_3/a/b" once it has read the 1, and would yield "/volume1".
  if (std::sscanf(path, "/volume%d.snap_%d/%*s", &a, &b) == 2) {
    std::snprintf(root, size, "%s%d.snap_%d", "/volume", a, b);
    *type = 1;
  } else if (std::sscanf(path, "/volume%d/%*s", &a) == 1) {
    std::snprintf(root, size, "%s%d", "/volume", a);
    *type = 1;
  } else if (std::sscanf(path, "/volumeGluster%d/%*s", &a) == 1) {
    std::snprintf(root, size, "%s%d", "/volumeGluster", a);
    *type = 0x40;
  } else if (std::sscanf(path, "/volumeX%d/%*s", &a) == 1) {
    std::snprintf(root, size, "%s%d", "/volumeX", a);
    *type = 2;
  } else if (std::sscanf(path, "/volumeUSB%d/usbshare%d-%d/%*s", &a, &b, &c) == 3) {
    std::snprintf(root, size, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c);
    *type = 4;
  } else if (std::sscanf(path, "/volumeUSB%d/%4095[^/]*/%*s", &a, share) == 2 &&
             std::strncmp(share, "usbshare", 8) == 0) {
    std::snprintf(root, size, "%s%d/%s", "/volumeUSB", a, share);
    *type = 4;
  } else if (std::sscanf(path, "/volumeSATA%d/satashare%d-%d/%*s", &a, &b, &c) == 3) {
    std::snprintf(root, size, "%s%d/%s%d-%d", "/volumeSATA", a, "satashare", b, c);
    *type = 8;
  } else if (std::sscanf(path, "/volumeSATA%d/%4095[^/]*/%*s", &a, share) == 2 &&
             std::strcmp(share, "satashare") == 0) {
    std::snprintf(root, size, "%s%d/%s", "/volumeSATA", a, "satashare");
    *type = 8;
  } else if (std::sscanf(path, "/volumeSATA/satashare%d-%d/%*s", &b, &c) == 2) {
    std::snprintf(root, size, "%s/%s%d-%d", "/volumeSATA", "satashare", b, c);
    *type = 8;
  } else if (std::strncmp(path, "/volumeSATA/satashare", 21) == 0) {
    std::snprintf(root, size, "%s/%s", "/volumeSATA", "satashare");
    *type = 8;
  } else {
    return -1;
  }
  return 0;
}

void CheckSameRoots() {
  for (const char *p : kPaths) {
    // r is zeroed so that its root prints as empty text in the mismatch message when the parse
    // fails.
    VOL_ROOT r{};
    char peer[4200] = "";
    unsigned type = 0;
    int ours = KESTVolumePathRootParse(p, &r);
    int theirs = SscanfRoot(p, peer, sizeof(peer), &type);
    // The return codes must be equal; on success the root text must match too, and location must
    // equal the type code the peer chose.
    if (ours != theirs || (ours == 0 && (std::strcmp(r.szRoot, peer) != 0 || r.location != type))) {
      std::fprintf(stderr, "root mismatch for %s: %s / %s\n", p, r.szRoot, peer);
      std::abort();
    }
  }
}

void BM_RootParse(benchmark::State &state) {
  for (auto _ : state) {
    // One iteration parses all twelve paths, so the two benchmarks compare the same mix of forms.
    for (const char *p : kPaths) {
      VOL_ROOT r;
      benchmark::DoNotOptimize(KESTVolumePathRootParse(p, &r));
      // Passing r keeps the writes to it from being optimized away.
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_RootParse);

void BM_RootParseSscanf(benchmark::State &state) {
  for (auto _ : state) {
    for (const char *p : kPaths) {
      // 4200 bytes is enough for a prefix, two numbers and a 4095-character share name.
      char root[4200];
      unsigned type;
      benchmark::DoNotOptimize(SscanfRoot(p, root, sizeof(root), &type));
      benchmark::DoNotOptimize(root);
    }
  }
}
BENCHMARK(BM_RootParseSscanf);

const int kRows = 64;

void WriteTable() {
  // Makes the directory for the table that both table benchmarks read.
  std::system("mkdir -p /run/keststorage");
  FILE *f = std::fopen(KEST_VOLUME_TABLE_PATH, "w");
  if (f == nullptr) std::abort();
  for (int i = 1; i <= kRows; ++i)
    std::fprintf(f, "/dev/md%d /volume%d %s none loc-internal cnr-internal\n", i, i, i % 7 ? "normal" : "crashed");
  std::fclose(f);
}

void BM_VolumeTableEnum(benchmark::State &state) {
  for (auto _ : state) {
    VOL_TAB *rows = nullptr;
    // The loop still frees the result after a reported failure.
    if (KESTVolumeTableEnum(&rows, nullptr) != 0 || rows == nullptr) state.SkipWithError("enum failed");
    VolTabListFree(rows);
  }
}
BENCHMARK(BM_VolumeTableEnum)->Unit(benchmark::kMicrosecond);

// One parsed row of the table: device, mount point and four coded columns.
struct Row {
  std::string dev, mnt;
  unsigned status, task, location, cnr;
};

void BM_VolumeTableIstream(benchmark::State &state) {
  for (auto _ : state) {
    std::ifstream in(KEST_VOLUME_TABLE_PATH);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ss(line);
      std::vector<std::string> f;
      std::string w;
      while (ss >> w) f.push_back(w);
      // Lines without exactly six words are skipped, as are lines whose location column is not one
      // of the four known words.
      if (f.size() != 6) continue;
      unsigned loc = f[4] == "loc-internal" ? 1 : f[4] == "loc-eunit" ? 2 : f[4] == "loc-usb" ? 4
                   : f[4] == "loc-esata" ? 8 : 0;
      if (loc == 0) continue;
      // Device and mount point are cut to 127 characters, and unknown status, task and cnr words
      // fall back to their default codes.
      rows.push_back(Row{f[0].substr(0, 127), f[1].substr(0, 127), f[2] == "crashed" ? 2u : 1u,
                         f[3] == "building" ? 2u : 1u, loc, f[5] == "cnr-internal" ? 2u : 8u});
    }
    // All 64 rows written by WriteTable must come back.
    if (rows.size() != kRows) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_VolumeTableIstream)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Any disagreement in roots aborts here, before any timing starts.
  CheckSameRoots();
  // The table has to exist before RunSpecifiedBenchmarks, since both table benchmarks read it on
  // every iteration.
  WriteTable();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These ratios use the medians of real time.
  double a = reporter.Time("BM_RootParse"), b = reporter.Time("BM_RootParseSscanf");
  if (a > 0 && b > 0) std::printf("ratio KESTVolumePathRootParse / sscanf forms: %.2f\n", a / b);
  double c = reporter.Time("BM_VolumeTableEnum"), d = reporter.Time("BM_VolumeTableIstream");
  if (c > 0 && d > 0) std::printf("ratio KESTVolumeTableEnum / istream reader: %.2f\n", c / d);
  // Removes the table written by WriteTable once the runs are done.
  std::remove(KEST_VOLUME_TABLE_PATH);
  benchmark::Shutdown();
  return 0;
}
