// Looking up the last key of a 10,000-line key-value file: VLIBCFileGetKeyValue
// against the peer a shell script would use, `grep -m1 '^KEY=' FILE`, run as a
// whole command (fork, exec, read, exit) as a caller would run it. A second
// peer, grep's own reading, is the same command over a file where the key is
// on the first line, so the ratio of the scan alone can be read off as well.
#include <kestcore.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char **environ;

namespace {

const int kLines = 10000;
std::string g_dir, g_last, g_first;

void MakeFiles() {
  char tmpl[] = "/tmp/kvbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  g_last = g_dir + "/last.conf";
  g_first = g_dir + "/first.conf";
  FILE *last = std::fopen(g_last.c_str(), "w");
  FILE *first = std::fopen(g_first.c_str(), "w");
  std::fprintf(first, "key%d=\"value of line %d\"\n", kLines - 1, kLines - 1);
  for (int i = 0; i < kLines; i++) {
    std::fprintf(last, "key%d=\"value of line %d\"\n", i, i);
    if (i != kLines - 1) std::fprintf(first, "key%d=\"value of line %d\"\n", i, i);
  }
  std::fclose(last);
  std::fclose(first);
}

void RemoveFiles() {
  unlink(g_last.c_str());
  unlink(g_first.c_str());
  rmdir(g_dir.c_str());
}

int RunGrep(const std::string &file) {
  std::string pattern = "^key" + std::to_string(kLines - 1) + "=";
  const char *argv[] = {"grep", "-m1", pattern.c_str(), file.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, "/usr/bin/grep", &fa, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_GetKeyValueLastKey(benchmark::State &state) {
  std::string key = "key" + std::to_string(kLines - 1);
  char buf[64];
  for (auto _ : state) {
    int r = VLIBCFileGetKeyValue(g_last.c_str(), key.c_str(), buf, sizeof(buf), 0);
    if (r != 19) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_GetKeyValueLastKey)->Unit(benchmark::kMicrosecond);

void BM_GrepM1LastKey(benchmark::State &state) {
  for (auto _ : state)
    if (RunGrep(g_last) != 0) state.SkipWithError("grep failed");
}
BENCHMARK(BM_GrepM1LastKey)->Unit(benchmark::kMicrosecond);

void BM_GrepM1FirstKey(benchmark::State &state) {
  for (auto _ : state)
    if (RunGrep(g_first) != 0) state.SkipWithError("grep failed");
}
BENCHMARK(BM_GrepM1FirstKey)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  MakeFiles();
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Time("BM_GetKeyValueLastKey");
  double grep_last = reporter.Time("BM_GrepM1LastKey");
  double grep_first = reporter.Time("BM_GrepM1FirstKey");
  if (ours > 0 && grep_last > 0) {
    std::printf("ratio grep -m1 (whole command) / VLIBCFileGetKeyValue: %.2f\n", grep_last / ours);
    if (grep_first > 0 && grep_last > grep_first)
      std::printf("ratio grep scan alone (last - first key) / VLIBCFileGetKeyValue: %.2f\n",
                  (grep_last - grep_first) / ours);
  }
  RemoveFiles();
  benchmark::Shutdown();
  return 0;
}
