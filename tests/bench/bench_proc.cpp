// Program runner and named locks against their plain peers:
//   VLIBCExecl          vs posix_spawn + waitpid (no set-up, no failure report)
//   VLIBCPopenl+Pclose  vs popen/pclose through /bin/sh
//   VLIBCFileLock+Unlock vs open + flock + close of the same file
#include <kestcore.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

extern char **environ;

namespace {

void BM_ExeclTrue(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(VLIBCExecl("/bin/true", 0xBB, static_cast<char *>(nullptr)));
}
BENCHMARK(BM_ExeclTrue)->UseRealTime();

void BM_PosixSpawnTrue(benchmark::State &state) {
  char arg0[] = "/bin/true";
  char *argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid;
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    int st;
    waitpid(pid, &st, 0);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->UseRealTime();

void BM_PopenlRead(benchmark::State &state) {
  char buf[64];
  for (auto _ : state) {
    FILE *f = VLIBCPopenl("/bin/echo", "r", "x", static_cast<char *>(nullptr));
    while (VLIBCFgets(buf, sizeof buf, f)) {
    }
    VLIBCPclose(f);
  }
}
BENCHMARK(BM_PopenlRead)->UseRealTime();

void BM_LibcPopenRead(benchmark::State &state) {
  char buf[64];
  for (auto _ : state) {
    FILE *f = popen("/bin/echo x", "r");
    while (fgets(buf, sizeof buf, f)) {
    }
    pclose(f);
  }
}
BENCHMARK(BM_LibcPopenRead)->UseRealTime();

void BM_FileLockUnlock(benchmark::State &state) {
  for (auto _ : state) {
    VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX, 0);
    VLIBCFileUnlock(VLIBC_LOCK_PW);
  }
}
BENCHMARK(BM_FileLockUnlock);

void BM_RawFlock(benchmark::State &state) {
  for (auto _ : state) {
    int fd = open("/run/kestsdk/lock/lock_pw", O_RDONLY | O_CLOEXEC);
    flock(fd, LOCK_EX);
    flock(fd, LOCK_UN);
    close(fd);
  }
}
BENCHMARK(BM_RawFlock);

// Collects each benchmark's time to print the ratios against the peers.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Ratios() {
    const char *pairs[][2] = {{"BM_ExeclTrue/real_time", "BM_PosixSpawnTrue/real_time"},
                              {"BM_PopenlRead/real_time", "BM_LibcPopenRead/real_time"},
                              {"BM_FileLockUnlock", "BM_RawFlock"}};
    for (auto &p : pairs) {
      auto a = times_.find(p[0]), b = times_.find(p[1]);
      if (a != times_.end() && b != times_.end() && b->second > 0)
        std::printf("ratio %s / %s = %.2f\n", p[0], p[1], a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  mkdir("/run/kestsdk", 0755);
  mkdir("/run/kestsdk/lock", 0755);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Ratios();
  return 0;
}
