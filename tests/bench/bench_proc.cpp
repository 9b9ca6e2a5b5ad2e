// Program runner and named locks against their plain peers:
//   VLIBCExecl          vs posix_spawn + waitpid (no set-up, no failure report)
//   VLIBCPopenl+Pclose  vs posix_spawn with a pipe, read, waitpid (no shell)
//   VLIBCFileLock+Unlock vs open + flock + close of the same file
#include <kestcore.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char **environ;

namespace {

void BM_ExeclTrue(benchmark::State &state) {
  // The null terminator of the variadic argument list is cast to char * so that it is passed as a
  // pointer and not as an int.
  for (auto _ : state) benchmark::DoNotOptimize(VLIBCExecl("/bin/true", 0xBB, static_cast<char *>(nullptr)));
}
// The work happens in a child process, whose time is not counted in this process's CPU time, so
// wall-clock time is measured.
BENCHMARK(BM_ExeclTrue)->UseRealTime();

void BM_PosixSpawnTrue(benchmark::State &state) {
  char arg0[] = "/bin/true";
  char *argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid;
    // The peer does no set-up: it has no file actions or attributes, and the child gets this
    // process's environment.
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
    // The child's output is read until EOF before VLIBCPclose, so the child can finish writing
    // rather than block on a full pipe.
    while (VLIBCFgets(buf, sizeof buf, f)) {
    }
    VLIBCPclose(f);
  }
}
BENCHMARK(BM_PopenlRead)->UseRealTime();

void BM_SpawnPipeRead(benchmark::State &state) {
  char buf[64];
  const char *argv[] = {"/bin/echo", "x", nullptr};
  for (auto _ : state) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto fd 1 gives the child a copy
    // without close-on-exec, so only its stdout stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed, or fgets would never see EOF after the child exits.
    close(fds[1]);
    FILE *f = fdopen(fds[0], "r");
    while (fgets(buf, sizeof buf, f)) {
    }
    fclose(f);
    int status;
    // If the spawn failed there is no child to reap, and the read above saw EOF at once because
    // every write end is closed.
    if (rc == 0) waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_SpawnPipeRead)->UseRealTime();

void BM_FileLockUnlock(benchmark::State &state) {
  for (auto _ : state) {
    VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX, 0);
    VLIBCFileUnlock(VLIBC_LOCK_PW);
  }
}
BENCHMARK(BM_FileLockUnlock);

void BM_RawFlock(benchmark::State &state) {
  for (auto _ : state) {
    // The peer opens the same file under /run/kestsdk/lock that main makes room for, and opens it
    // anew on each iteration as the lock call pair is timed.
    int fd = open("/run/kestsdk/lock/lock_pw", O_RDONLY | O_CLOEXEC);
    flock(fd, LOCK_EX);
    flock(fd, LOCK_UN);
    close(fd);
  }
}
BENCHMARK(BM_RawFlock);

}  // namespace

int main(int argc, char **argv) {
  // Both directories must exist before the lock benchmarks run; an error for a directory that
  // already exists is ignored.
  mkdir("/run/kestsdk", 0755);
  mkdir("/run/kestsdk/lock", 0755);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios use real time (false), because the first two pairs do their work in child
  // processes.
  reporter.PrintRatio("VLIBCExecl /bin/true / posix_spawn + waitpid", "BM_ExeclTrue",
                      "BM_PosixSpawnTrue", false);
  reporter.PrintRatio("VLIBCPopenl + VLIBCFgets + VLIBCPclose of /bin/echo x / posix_spawn with a pipe",
                      "BM_PopenlRead", "BM_SpawnPipeRead", false);
  reporter.PrintRatio("VLIBCFileLock + VLIBCFileUnlock / open + flock + flock + close", "BM_FileLockUnlock",
                      "BM_RawFlock", false);
  return 0;
}
