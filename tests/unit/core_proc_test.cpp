// Process execution: fork flags, runners, pipe opener and closer, retrying
// I/O, pid files and the owner's credentials.
#include <kestcore.h>

#include <gtest/gtest.h>

#include "proc_test_util.h"

#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using testutil::Field;
using testutil::Slurp;
using testutil::WriteFile;

namespace {

// A typed null pointer that ends the variadic argument lists, so the terminator is passed as a
// char pointer.
const char *const kNull = nullptr;

// Writes facts about itself to $1 ("key=value" lines, "end" last). $2 is a
// descriptor number whose state is reported.
const char kProbe[] =
    "#!/bin/sh\n"
    "out=$1; fd=$2\n"
    "for i in 0 1 2; do eval \"t$i=\\$(readlink /proc/$$/fd/$i)\"; done\n"
    "{\n"
    "  echo \"cwd=$(pwd)\"\n"
    "  echo \"pid=$$\"\n"
    "  set -- $(cat /proc/$$/stat)\n"
    "  echo \"ppid=$4\"\n"
    "  echo \"sid=$6\"\n"
    "  echo \"nice=${19}\"\n"
    "  echo \"fd0=$t0\"; echo \"fd1=$t1\"; echo \"fd2=$t2\"\n"
    "  if [ -e /proc/$$/fd/$fd ]; then echo extra=open; else echo extra=closed; fi\n"
    "  echo end\n"
    "} > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

// Each test starts in /tmp/work with a fresh probe script, so relative paths and the cwd the probe
// reports refer to it. TearDown returns to / again.
class ProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir("/tmp/work", 0755);
    WriteFile("/tmp/probe.sh", kProbe, 0755);
    ASSERT_EQ(::chdir("/tmp/work"), 0);
  }
  void TearDown() override {
    if (::chdir("/") != 0) ADD_FAILURE();
  }
};

// --- runners -----------------------------------------------------------

TEST_F(ProcTest, ExeclResultsAndErrorState) {
  // The exit status of a program that runs is returned as is. Any program that cannot be executed
  // reads as 255, whether missing, not executable or a folder. One killed by a signal gives -1
  // with VLIBC_ERR_EXEC recorded from proc_execl.cpp, and a null path gives -1 with a bad
  // parameter error.
  WriteFile("/tmp/not_executable", "#!/bin/sh\nexit 0\n", 0644);
  struct {
    const char *path;
    const char *arg1;
    const char *arg2;
    int result;
    unsigned err;  // expected error state code when the result is -1
  } cases[] = {
      {"/bin/sh", "-c", "exit 3", 3, 0},
      {"/bin/sh", "-c", "exit 0", 0, 0},
      {"/bin/sh", "-c", "exit 255", 255, 0},
      {"/no/such/program", nullptr, nullptr, 255, 0},
      {"/tmp/not_executable", nullptr, nullptr, 255, 0},
      {"/tmp", nullptr, nullptr, 255, 0},
      {"/bin/sh", "-c", "kill -KILL $$", -1, VLIBC_ERR_EXEC},
      {"/bin/sh", "-c", "kill -TERM $$", -1, VLIBC_ERR_EXEC},
      {nullptr, nullptr, nullptr, -1, VLIBC_ERR_BAD_PARAMETER},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " " + (c.arg2 ? c.arg2 : ""));
    // Clears the error state, so each row sees only what its own call records.
    VLIBCErrSet(0, nullptr, 0);
    // A null arg1 ends the argument list early, so those rows pass no arguments at all.
    int r = VLIBCExecl(c.path, 0, c.arg1, c.arg2, kNull);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(VLIBCErrGet(), c.err);
    if (c.err == VLIBC_ERR_EXEC) {
      EXPECT_STREQ(VLIBCErrFileGet(), "proc_execl.cpp");
    }
  }
}

// With SIGCHLD ignored, the system reaps the child, so no status can be read and any exit reads as
// 0. With SA_NOCLDWAIT the status is still returned. After each run, the caller's handler and flag
// must be back in place.
TEST_F(ProcTest, ExeclUnderEachSigchldAction) {
  struct sigaction saved {};
  // The test's own action is saved here and restored at the end.
  ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &saved), 0);
  struct {
    const char *name;
    void (*handler)(int);
    int flags;
    const char *script;
    int result;
  } cases[] = {
      {"default", SIG_DFL, 0, "exit 3", 3},
      {"no-child-wait", SIG_DFL, SA_NOCLDWAIT, "exit 3", 3},
      {"no-child-wait, exit 0", SIG_DFL, SA_NOCLDWAIT, "exit 0", 0},
      // Reaped by the system: no status to read.
      {"ignored", SIG_IGN, 0, "exit 3", 0},
      {"ignored, exit 200", SIG_IGN, 0, "exit 200", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction sa {};
    sa.sa_handler = c.handler;
    sa.sa_flags = c.flags;
    ASSERT_EQ(::sigaction(SIGCHLD, &sa, nullptr), 0);
    EXPECT_EQ(VLIBCExecl("/bin/sh", 0, "-c", c.script, kNull), c.result);
    struct sigaction now {};
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_flags & SA_NOCLDWAIT, c.flags & SA_NOCLDWAIT) << "flag not put back";
    EXPECT_EQ(now.sa_handler, c.handler);
  }
  // A program that cannot be executed still reads as 255 when its status
  // cannot be collected.
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ign, nullptr);
  // Even with no status to collect, a program that cannot be executed still reads as 255, with or
  // without closed descriptors and null standard streams. A program that runs and exits 9 reads as
  // 0.
  EXPECT_EQ(VLIBCExecl("/no/such/program", 0, kNull), 255);
  EXPECT_EQ(VLIBCExecl("/no/such/program", VLIBC_FORK_CLOSE_FDS | VLIBC_FORK_NULL_STDIO, kNull), 255);
  EXPECT_EQ(VLIBCExecl("/bin/sh", VLIBC_FORK_CLOSE_FDS, "-c", "exit 9", kNull), 0);
  const char *const argv[] = {"x", nullptr};
  // Execv with waiting reports a program that cannot be executed as -1, not 255.
  EXPECT_EQ(VLIBCExecv("/no/such/program", argv, 1), -1);
  ::sigaction(SIGCHLD, &saved, nullptr);
}

// Up to four arguments are passed, ending at the first null. Each reaches the program as one word,
// with no shell expanding spaces, *, $HOME or ;.
TEST_F(ProcTest, ExecSimplePassesArgumentsUpToTheFirstNull) {
  WriteFile("/tmp/args.sh", "#!/bin/sh\n{ echo \"n=$#\"; for a; do echo \"[$a]\"; done; } > /tmp/args.out\n", 0755);
  struct {
    const char *a[4];
    const char *expect;
  } cases[] = {
      {{"a", "b", "c", "d"}, "n=4\n[a]\n[b]\n[c]\n[d]\n"},
      {{"a", nullptr, "c", "d"}, "n=1\n[a]\n"},
      {{nullptr, "b", nullptr, nullptr}, "n=0\n"},
      {{"with space", "*", "$HOME", ";rm"}, "n=4\n[with space]\n[*]\n[$HOME]\n[;rm]\n"},
  };
  for (auto &c : cases) {
    ::unlink("/tmp/args.out");
    EXPECT_EQ(VLIBCExecSimple("/tmp/args.sh", c.a[0], c.a[1], c.a[2], c.a[3]), 0);
    EXPECT_EQ(Slurp("/tmp/args.out"), c.expect);
  }
}

// An extra open descriptor and a nice value of 5 on this process make inheritance visible in the
// probe's report. Each row gives the cwd, the nice value, the stdout target and the extra
// descriptor's state, and whether the child leads its own session or is detached.
TEST_F(ProcTest, ForkFlagsShapeTheChild) {
  int extra = ::open("/dev/zero", O_RDONLY);  // inherited unless descriptors are closed
  ASSERT_GT(extra, 2);
  ASSERT_EQ(::setpriority(PRIO_PROCESS, 0, 5), 0);
  const std::string my_fd1 = testutil::FdTarget(::getpid(), 1);
  const std::string my_pid = std::to_string(::getpid());
  const std::string extra_s = std::to_string(extra);
  struct {
    unsigned flags;
    const char *cwd, *nice, *fd1, *extra;
    bool own_session, detached;
  } cases[] = {
      {0, "/tmp/work", "5", nullptr, "open", false, false},
      {VLIBC_FORK_NULL_STDIO, "/tmp/work", "5", "/dev/null", "open", false, false},
      {VLIBC_FORK_CLOSE_FDS, "/tmp/work", "5", nullptr, "closed", false, false},
      {VLIBC_FORK_CHDIR_ROOT, "/", "5", nullptr, "open", false, false},
      {VLIBC_FORK_SETSID, "/tmp/work", "5", nullptr, "open", true, false},
      {VLIBC_FORK_RESET_PRIORITY, "/tmp/work", "0", nullptr, "open", false, false},
      {VLIBC_FORK_DETACH, "/tmp/work", "5", nullptr, "open", false, true},
      {0xAB, "/tmp/work", "0", "/dev/null", "open", true, false},
      {0xBB, "/", "0", "/dev/null", "open", true, false},
      {0xFF, "/", "0", "/dev/null", "closed", true, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    ::unlink("/tmp/probe.out");
    // The probe writes its report to /tmp/probe.out and checks the extra descriptor by its number.
    int r = VLIBCExecl("/tmp/probe.sh", c.flags, "/tmp/probe.out", extra_s.c_str(), kNull);
    EXPECT_EQ(r, 0);
    // Waits for the file because a detached child may still be running after the runner returns.
    // The probe renames a finished file into place, so a partial report is never read.
    ASSERT_TRUE(testutil::AwaitFile("/tmp/probe.out"));
    std::string p = Slurp("/tmp/probe.out");
    EXPECT_EQ(Field(p, "cwd"), c.cwd);
    EXPECT_EQ(Field(p, "nice"), c.nice);
    // A null fd1 in the table means stdout stays this process's own target.
    std::string null_or_mine = c.fd1 ? c.fd1 : my_fd1;
    EXPECT_EQ(Field(p, "fd1"), null_or_mine);
    // stderr is expected to go wherever stdout went: either /dev/null or this process's own
    // stderr.
    EXPECT_EQ(Field(p, "fd2"), null_or_mine == "/dev/null" ? "/dev/null" : testutil::FdTarget(::getpid(), 2));
    EXPECT_EQ(Field(p, "extra"), c.extra);
    // The child leads its own session exactly when its session id equals its pid.
    EXPECT_EQ(Field(p, "sid") == Field(p, "pid"), c.own_session);
    // Detached means the probe's parent is not this process.
    EXPECT_EQ(Field(p, "ppid") != my_pid, c.detached);
  }
  ::setpriority(PRIO_PROCESS, 0, 0);
  ::close(extra);
}

// A clean environment keeps only PATH, and nothing at all when PATH is unset. Without the flag,
// other variables come through.
TEST_F(ProcTest, CleanEnvironmentKeepsOnlyPath) {
  // env prints to the inherited stdout: point it at a file per run.
  auto env_of = [](unsigned flags) {
    // Saves stdout and points descriptor 1 at a fresh file. stdio is flushed before the switch, so
    // buffered test output does not land in the file.
    int saved = ::dup(1);
    int out = ::open("/tmp/env.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::fflush(stdout);
    ::dup2(out, 1);
    int r = VLIBCExecl("/usr/bin/env", flags, kNull);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(out);
    // Returns the status and the captured output joined as status:output.
    return std::to_string(r) + ":" + Slurp("/tmp/env.out");
  };
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("KEST_NOISE", "1", 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ(env_of(VLIBC_FORK_CLEAN_ENV), "0:PATH=/usr/bin:/bin\n");
  EXPECT_NE(env_of(0).find("\nKEST_NOISE=1\n"), std::string::npos);
  ::unsetenv("PATH");
  EXPECT_EQ(env_of(VLIBC_FORK_CLEAN_ENV), "0:");
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("KEST_NOISE");
}

// Relative arguments resolve in the cwd the flags give the child. Started in /, cp finds no
// rel_src and exits 1 without writing anywhere; kept in /tmp/work, it copies.
TEST_F(ProcTest, RelativePathsResolveByFlags) {
  WriteFile("/tmp/work/rel_src", "data");
  ::unlink("/tmp/work/rel_dst");
  // 0xBB starts in "/", where there is no rel_src.
  EXPECT_EQ(VLIBCExecl("/bin/cp", 0xBB, "rel_src", "rel_dst", kNull), 1);
  EXPECT_FALSE(testutil::Exists("/tmp/work/rel_dst"));
  EXPECT_FALSE(testutil::Exists("/rel_dst"));
  EXPECT_EQ(VLIBCExecl("/bin/cp", 0xAB, "rel_src", "rel_dst", kNull), 0);
  EXPECT_EQ(Slurp("/tmp/work/rel_dst"), "data");
}

// ProcFork returns 0 in the child and the child's pid, above 1, in the parent. When detached, the
// parent gets 1 while a grandchild that is not this process's child runs the rest.
TEST_F(ProcTest, ProcForkReturnValues) {
  pid_t pid = VLIBCProcFork(0);
  if (pid == 0) ::_exit(7);
  ASSERT_GT(pid, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);

  // Detached: the parent gets 1, the grandchild runs the rest.
  ::unlink("/tmp/detached.out");
  pid_t d = VLIBCProcFork(VLIBC_FORK_DETACH);
  if (d == 0) {
    std::FILE *f = std::fopen("/tmp/detached.out.tmp", "w");
    std::fprintf(f, "ppid=%d\nend\n", static_cast<int>(::getppid()));
    std::fclose(f);
    ::rename("/tmp/detached.out.tmp", "/tmp/detached.out");
    ::_exit(0);
  }
  EXPECT_EQ(d, 1);
  ASSERT_TRUE(testutil::AwaitFile("/tmp/detached.out"));
  EXPECT_NE(Field(Slurp("/tmp/detached.out"), "ppid"), std::to_string(::getpid()));
  // WNOHANG returns at once; -1 means this process has no child left at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left to reap";

  // A detached runner cannot wait, yet still tells a program that could not
  // be executed from one that runs.
  EXPECT_EQ(VLIBCExecl("/bin/true", VLIBC_FORK_DETACH, kNull), 0);
  EXPECT_EQ(VLIBCExecl("/no/such/program", VLIBC_FORK_DETACH, kNull), 255);
  EXPECT_EQ(VLIBCExecl("/no/such/program", VLIBC_FORK_DETACH | VLIBC_FORK_CLOSE_FDS, kNull), 255);
}

// The child checks that 0, 1 and 2 all point at /dev/null and reports the result through its exit
// code.
TEST_F(ProcTest, ProcForkCloseIOPutsNullOnStandardStreams) {
  pid_t pid = VLIBCProcForkCloseIO();
  if (pid == 0) {
    pid_t me = ::getpid();
    bool ok = testutil::FdTarget(me, 0) == "/dev/null" && testutil::FdTarget(me, 1) == "/dev/null" &&
              testutil::FdTarget(me, 2) == "/dev/null";
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A sentinel error is set first, and none of these calls may change it, failures included.
TEST_F(ProcTest, ExecvWaitingAndDetached) {
  VLIBCErrSet(VLIBC_ERR_KEY_NOT_FOUND, "sentinel.cpp", 9);
  const char *const exit3[] = {"sh", "-c", "exit 3", nullptr};
  EXPECT_EQ(VLIBCExecv("/bin/sh", exit3, 1), 3);
  const char *const killed[] = {"sh", "-c", "kill -KILL $$", nullptr};
  // A killed program, a missing program, a null path and a null vector all give -1, with or
  // without waiting.
  EXPECT_EQ(VLIBCExecv("/bin/sh", killed, 1), -1);
  const char *const missing[] = {"missing", nullptr};
  EXPECT_EQ(VLIBCExecv("/no/such/program", missing, 1), -1);
  EXPECT_EQ(VLIBCExecv("/no/such/program", missing, 0), -1);
  EXPECT_EQ(VLIBCExecv(nullptr, missing, 1), -1);
  EXPECT_EQ(VLIBCExecv("/bin/sh", nullptr, 1), -1);
  // The vector's element 0 is what the program sees as its name.
  const char *const named[] = {"custom-name", "-c", "[ \"$0\" = custom-name ] && exit 4; exit 5", nullptr};
  EXPECT_EQ(VLIBCExecv("/bin/sh", named, 1), 4);
  // Nothing recorded.
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_KEY_NOT_FOUND);
  EXPECT_STREQ(VLIBCErrFileGet(), "sentinel.cpp");

  // Not waiting: back at once, the program runs on, not as our child.
  ::unlink("/tmp/go");
  ::unlink("/tmp/probe.out");
  const char *const slow[] = {"sh", "-c", "while [ ! -e /tmp/go ]; do sleep 0.02; done; exec /tmp/probe.sh /tmp/probe.out 9",
                              nullptr};
  // Without waiting, the call returns 0 at once. The program waits for /tmp/go, so its report
  // cannot exist yet, which shows the call did not wait for it.
  EXPECT_EQ(VLIBCExecv("/bin/sh", slow, 0), 0);
  EXPECT_FALSE(testutil::Exists("/tmp/probe.out"));
  WriteFile("/tmp/go", "");
  ASSERT_TRUE(testutil::AwaitFile("/tmp/probe.out"));
  std::string p = Slurp("/tmp/probe.out");
  EXPECT_NE(Field(p, "ppid"), std::to_string(::getpid()));
  // The unwaited program runs with /dev/null on its standard streams and is not this process's
  // child.
  for (const char *fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(Field(p, fd), "/dev/null");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// With VLIBC_EXEC_AS_OWNER, the script runs with its owner's real and effective uid and exits 7;
// without the flag it runs as root and exits 8. If the owner has no account, the program never
// runs and the result is 255.
TEST_F(ProcTest, ExecAsOwner) {
  struct passwd *nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  WriteFile("/tmp/owned.sh",
            "#!/bin/sh\n[ \"$(id -u)\" = " + std::to_string(nobody->pw_uid) + " ] && [ \"$(id -ru)\" = " +
                std::to_string(nobody->pw_uid) + " ] && exit 7\nexit 8\n",
            0755);
  ASSERT_EQ(::chown("/tmp/owned.sh", nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(VLIBCExecl("/tmp/owned.sh", VLIBC_EXEC_AS_OWNER, kNull), 7);
  EXPECT_EQ(VLIBCExecl("/tmp/owned.sh", 0, kNull), 8);
  // An owner without an account: the program is not run.
  WriteFile("/tmp/orphan.sh", "#!/bin/sh\ntouch /tmp/orphan.ran\n", 0755);
  ASSERT_EQ(::chown("/tmp/orphan.sh", 4242, 4242), 0);
  ::unlink("/tmp/orphan.ran");
  EXPECT_EQ(VLIBCExecl("/tmp/orphan.sh", VLIBC_EXEC_AS_OWNER, kNull), 255);
  EXPECT_FALSE(testutil::Exists("/tmp/orphan.ran"));
  // We still are root.
  EXPECT_EQ(::geteuid(), 0u);
}

// --- pipe opener and closer ---------------------------------------------

std::string ReadAll(FILE *f) {
  std::string s;
  char buf[256];
  while (VLIBCFgets(buf, sizeof buf, f) != nullptr) s += buf;
  return s;
}

// Each row gives a mode, what the reader gets, and where the program's 0, 1 and 2 point. The
// script records those targets with the part after the colon cut off, so any pipe reads as pipe.
TEST_F(ProcTest, PopenModesRouteTheStreams) {
  const char *script =
      "echo out; echo err >&2; "
      "for i in 0 1 2; do echo \"fd$i=$(readlink /proc/$$/fd/$i | sed 's/:.*//')\" >> /tmp/popen.fds; done";
  const char *wscript = "cat > /tmp/popen.in; "
                        "echo out; echo err >&2; "
                        "for i in 0 1 2; do echo \"fd$i=$(readlink /proc/$$/fd/$i | sed 's/:.*//')\" >> /tmp/popen.fds; done";
  struct {
    const char *mode;
    const char *read;  // what comes through the pipe ("r")
    const char *fd0, *fd1, *fd2;
  } cases[] = {
      {"r", "out\n", "/dev/null", "pipe", "/dev/null"},
      {"rB", "out\nerr\n", "/dev/null", "pipe", "pipe"},
      {"rE", "err\n", "/dev/null", "/dev/null", "pipe"},
      {"re", "out\n", "/dev/null", "pipe", "/dev/null"},
      {"Er", "err\n", "/dev/null", "/dev/null", "pipe"},
      {"w", nullptr, "pipe", "/dev/null", "/dev/null"},
      {"we", nullptr, "pipe", "/dev/null", "/dev/null"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.mode);
    ::unlink("/tmp/popen.fds");
    ::unlink("/tmp/popen.in");
    // Modes with r read from the program. The others write to it and use the script that first
    // copies its input to /tmp/popen.in.
    bool reading = std::strchr(c.mode, 'r') != nullptr;
    FILE *f = VLIBCPopenl("/bin/sh", c.mode, "-c", reading ? script : wscript, kNull);
    ASSERT_NE(f, nullptr);
    int flags = ::fcntl(::fileno(f), F_GETFD);
    // Close-on-exec is set on the caller's stream exactly when the mode holds e.
    EXPECT_EQ((flags & FD_CLOEXEC) != 0, std::strchr(c.mode, 'e') != nullptr);
    if (reading) {
      EXPECT_EQ(ReadAll(f), c.read);
    } else {
      std::fputs("hello\n", f);
    }
    // VLIBCPclose returns the program's wait status.
    int status = VLIBCPclose(f);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (!reading) {
      EXPECT_EQ(Slurp("/tmp/popen.in"), "hello\n");
    }
    std::string fds = Slurp("/tmp/popen.fds");
    EXPECT_EQ(Field(fds, "fd0"), c.fd0);
    EXPECT_EQ(Field(fds, "fd1"), c.fd1);
    EXPECT_EQ(Field(fds, "fd2"), c.fd2);
  }
}

// These calls are refused: both r and w, an empty mode, an unknown letter, a repeated r, e and E
// without a direction, a leading space, and any null argument. Each sets a bad parameter error and
// starts no child.
TEST_F(ProcTest, PopenRefusesBadArguments) {
  const char *const argv[] = {"true", nullptr};
  struct {
    const char *path, *mode;
    const char *const *argv;
  } cases[] = {
      {"/bin/true", "rw", argv}, {"/bin/true", "", argv},     {"/bin/true", "rx", argv},
      {"/bin/true", "rr", argv}, {"/bin/true", "eE", argv},   {"/bin/true", " r", argv},
      {"/bin/true", nullptr, argv}, {nullptr, "r", argv},     {"/bin/true", "r", nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "(null)");
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCPopenv(c.path, c.mode, c.argv), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCPopenl(nullptr, "r", kNull), nullptr);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a refused call started a child";
}

// VLIBCPclose returns the raw wait status, so exit 2 gives 512 and exit 255 gives 255 << 8. A
// program that cannot be executed exits 127.
TEST_F(ProcTest, PcloseStatusesAndForeignStreams) {
  struct {
    const char *script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 2", 512}, {"exit 255", 255 << 8}};
  for (auto &c : cases) {
    FILE *f = VLIBCPopenl("/bin/sh", "r", "-c", c.script, kNull);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(VLIBCPclose(f), c.status) << c.script;
  }
  FILE *killed = VLIBCPopenl("/bin/sh", "r", "-c", "kill -TERM $$", kNull);
  int st = VLIBCPclose(killed);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  FILE *missing = VLIBCPopenl("/no/such/program", "r", kNull);
  ASSERT_NE(missing, nullptr);
  st = VLIBCPclose(missing);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 127);

  // A stream that the pipe opener did not open is refused and left open.
  FILE *plain = std::fopen("/tmp/plain.txt", "w");
  ASSERT_NE(plain, nullptr);
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCPclose(plain), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PCLOSE);
  EXPECT_GE(std::fputs("still open\n", plain), 0);
  EXPECT_EQ(std::fclose(plain), 0);
  EXPECT_EQ(Slurp("/tmp/plain.txt"), "still open\n");
  // Closing twice: the second time the stream is no longer known.
  FILE *twice = VLIBCPopenl("/bin/true", "r", kNull);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(VLIBCPclose(twice), 0);
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCPclose(twice), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PCLOSE);
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCPclose(nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);

  // Reaped elsewhere (SIGCHLD ignored): 0.
  struct sigaction saved {}, ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ign, &saved);
  FILE *r = VLIBCPopenl("/bin/sh", "r", "-c", "exit 5", kNull);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ReadAll(r), "");
  EXPECT_EQ(VLIBCPclose(r), 0);
  ::sigaction(SIGCHLD, &saved, nullptr);
}

TEST_F(ProcTest, PipeProgramsDoNotInheritOtherPipeStreams) {
  // A writer's end left in a later program would keep the first program
  // from ever seeing the end of its input.
  FILE *w = VLIBCPopenl("/bin/sh", "w", "-c", "cat > /tmp/first.out", kNull);
  ASSERT_NE(w, nullptr);
  const std::string wfd = std::to_string(::fileno(w));
  // The second program lists its descriptors and then sleeps, so it is still running when the
  // first stream is closed.
  FILE *r = VLIBCPopenl("/bin/sh", "r", "-c", "ls /proc/$$/fd; sleep 0.5", kNull);
  ASSERT_NE(r, nullptr);
  std::fputs("payload\n", w);
  EXPECT_EQ(VLIBCPclose(w), 0);  // returns while the second program still runs
  EXPECT_EQ(Slurp("/tmp/first.out"), "payload\n");
  std::string fds = ReadAll(r);
  // Newlines on both sides make the match a whole line, so descriptor 3 is not found inside 13.
  EXPECT_EQ(("\n" + fds).find("\n" + wfd + "\n"), std::string::npos) << fds;
  EXPECT_EQ(VLIBCPclose(r), 0);
}

TEST_F(ProcTest, PopenWorksWhenTheCallerHasNoStandardDescriptors) {
  // A daemon may run with 0, 1 and 2 closed: the pipe then takes those
  // numbers, and the program's end can already sit on its target descriptor.
  for (const char *mode : {"r", "rB", "rE", "w"}) {
    SCOPED_TRACE(mode);
    ::unlink("/tmp/nostd.out");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, exit codes 10, 11 and 12 tell which step failed: the open, the close status or
    // the text read.
    if (pid == 0) {
      ::close(0);
      ::close(1);
      ::close(2);
      bool reading = mode[0] == 'r';
      FILE *f = reading ? VLIBCPopenl("/bin/sh", mode, "-c", "echo out; echo err >&2", kNull)
                        : VLIBCPopenl("/bin/sh", mode, "-c", "cat > /tmp/nostd.out", kNull);
      if (f == nullptr) ::_exit(10);
      std::string got;
      if (reading)
        got = ReadAll(f);
      else
        std::fputs("in\n", f);
      int st = VLIBCPclose(f);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ::_exit(11);
      // The text expected for each reading mode: stdout only, both streams, or stderr only.
      const char *want = std::strcmp(mode, "r") == 0 ? "out\n" : std::strcmp(mode, "rB") == 0 ? "out\nerr\n" : "err\n";
      if (reading && got != want) ::_exit(12);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (mode[0] == 'w') {
      EXPECT_EQ(Slurp("/tmp/nostd.out"), "in\n");
    }
  }
}

TEST_F(ProcTest, StreamClosedWithPlainFcloseLeavesLaterPipesWorking) {
  FILE *a = VLIBCPopenl("/bin/true", "r", kNull);
  ASSERT_NE(a, nullptr);
  std::fclose(a);  // wrong, but must not break the next program's start
  for (int i = 0; i < 3; ++i) {
    FILE *b = VLIBCPopenl("/bin/echo", "r", "ok", kNull);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ReadAll(b), "ok\n");
    EXPECT_EQ(VLIBCPclose(b), 0);
  }
  // Its child is left for someone to reap.
  int status = 0;
  // Blocks until the child of the stream closed with fclose is reaped; each VLIBCPclose has
  // already reaped its own child.
  EXPECT_GT(::waitpid(-1, &status, 0), 0);
}

// Four threads open and close 20 pipes each at the same time. Each must read back only its own
// word and get status 0.
TEST_F(ProcTest, PipeStreamListIsSharedByThreads) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      const std::string word = "thread" + std::to_string(t);
      for (int i = 0; i < 20; ++i) {
        FILE *f = VLIBCPopenl("/bin/echo", "r", word.c_str(), static_cast<char *>(nullptr));
        if (f == nullptr) {
          ++bad;
          continue;
        }
        if (ReadAll(f) != word + "\n") ++bad;
        if (VLIBCPclose(f) != 0) ++bad;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// With p, the script runs as its owner and prints the owner's uid twice; without it, the script
// prints 0 twice. If the owner has no account, nothing runs, the output is empty and the status is
// 127.
TEST_F(ProcTest, PopenAsOwner) {
  struct passwd *nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  WriteFile("/tmp/whoami.sh", "#!/bin/sh\nid -u\nid -ru\n", 0755);
  ASSERT_EQ(::chown("/tmp/whoami.sh", nobody->pw_uid, nobody->pw_gid), 0);
  const std::string uid = std::to_string(nobody->pw_uid);
  FILE *f = VLIBCPopenl("/tmp/whoami.sh", "rp", kNull);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), uid + "\n" + uid + "\n");
  EXPECT_EQ(VLIBCPclose(f), 0);
  f = VLIBCPopenl("/tmp/whoami.sh", "r", kNull);
  EXPECT_EQ(ReadAll(f), "0\n0\n");
  EXPECT_EQ(VLIBCPclose(f), 0);
  ASSERT_EQ(::chown("/tmp/whoami.sh", 4242, 4242), 0);
  f = VLIBCPopenl("/tmp/whoami.sh", "rp", kNull);
  EXPECT_EQ(ReadAll(f), "");
  int st = VLIBCPclose(f);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 127);
}

// --- retrying I/O -------------------------------------------------------

volatile sig_atomic_t g_alarms = 0;
// The alarm, counted from 1, that makes the blocked call possible; 0 never matches.
volatile sig_atomic_t g_act_at = 0;
// The descriptor the action uses; -1 turns the action off.
int g_act_fd = -1;
bool g_act_drains = false;  // else: feeds a line

// The g_act_at-th alarm makes the blocked call possible (data to read, room
// to write) while still interrupting it: only a further attempt succeeds.
void OnAlarm(int) {
  ++g_alarms;
  if (g_alarms == g_act_at && g_act_fd >= 0) {
    // Keeps errno across the handler's own read or write, because the test checks errno after the
    // interrupted call.
    int saved = errno;
    if (g_act_drains) {
      // One read of up to 64 KiB frees room in the full pipe for the blocked one-byte write.
      static char sink[65536];
      (void)!::read(g_act_fd, sink, sizeof sink);
    } else {
      (void)!::write(g_act_fd, "line\n", 5);
    }
    errno = saved;
  }
}

// Interval timer whose signal interrupts blocking calls (no SA_RESTART).
class Interrupter {
 public:
  // Sets the globals before the handler and timer go live. sa_flags stays 0, so there is no
  // SA_RESTART and a blocked call fails with EINTR. The timer fires every 50 ms, the first time
  // after 50 ms.
  Interrupter(int act_at, int act_fd, bool drains) {
    g_alarms = 0;
    g_act_at = act_at;
    g_act_fd = act_fd;
    g_act_drains = drains;
    struct sigaction sa {};
    sa.sa_handler = OnAlarm;
    ::sigaction(SIGALRM, &sa, &saved_);
    struct itimerval it {};
    it.it_interval.tv_usec = 50000;
    it.it_value.tv_usec = 50000;
    ::setitimer(ITIMER_REAL, &it, nullptr);
  }
  // Stops the timer before restoring the old action, so a late SIGALRM cannot reach the default
  // action, which ends the process. Setting g_act_fd to -1 turns the action off.
  ~Interrupter() {
    struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved_, nullptr);
    g_act_fd = -1;
  }

 private:
  struct sigaction saved_ {};
};

// A line fed at the first or second alarm is returned. Fed at the third, the call has already
// given up and the line stays in the stream; never fed, the call gives up as well. In every case
// errno is left as the caller set it.
TEST(RetryingIO, FgetsGivesUpAfterThreeInterruptions) {
  struct {
    int feed_at;  // alarm that brings the line (0: none)
    bool returned;    // the call returned the line
    bool left;        // the line is still in the stream afterwards
  } cases[] = {{1, true, false}, {2, true, false}, {3, false, true}, {0, false, false}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.feed_at);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    FILE *f = ::fdopen(p[0], "r");
    char buf[32] = "";
    {
      Interrupter in(c.feed_at, p[1], false);
      errno = 1234;
      char *r = VLIBCFgets(buf, sizeof buf, f);
      EXPECT_EQ(errno, 1234);
      EXPECT_EQ(r, c.returned ? buf : nullptr);
      if (c.returned) {
        EXPECT_STREQ(buf, "line\n");
      } else {
        EXPECT_GE(g_alarms, 3);
      }
    }
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    std::clearerr(f);
    char rest[32] = "";
    EXPECT_EQ(std::fgets(rest, sizeof rest, f) != nullptr, c.left);
    std::fclose(f);
    ::close(p[1]);
  }
}

// Room made at the second alarm lets the one-byte write succeed. Made at the third alarm, or
// never, the write gives up with -1, and errno stays as it was set.
TEST(RetryingIO, WriteGivesUpAfterThreeInterruptions) {
  struct {
    int drain_at;  // alarm that makes room in the pipe (0: none)
    ssize_t result;
  } cases[] = {{2, 1}, {3, -1}, {0, -1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.drain_at);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
    static char chunk[4096];
    // Writes 4 KiB chunks without blocking until the pipe refuses more, which leaves it full.
    while (::write(p[1], chunk, sizeof chunk) > 0) {
    }
    ::fcntl(p[1], F_SETFL, 0);  // full and blocking
    {
      Interrupter in(c.drain_at, p[0], true);
      errno = 4321;
      EXPECT_EQ(VLIBCWrite(p[1], "x", 1), c.result);
      EXPECT_EQ(errno, 4321);
    }
    ::close(p[0]);
    ::close(p[1]);
  }
  int q[2];
  ASSERT_EQ(::pipe(q), 0);
  errno = 77;
  // An uninterrupted write returns the full count and leaves errno alone.
  EXPECT_EQ(VLIBCWrite(q[1], "abc", 3), 3);
  EXPECT_EQ(errno, 77);
  char back[4] = "";
  EXPECT_EQ(::read(q[0], back, 3), 3);
  EXPECT_STREQ(back, "abc");
  // Errors other than interruption come back at once.
  ::close(q[0]);
  struct sigaction saved {}, ign {};
  // With the read end closed, the write fails with EPIPE. SIGPIPE is ignored so the process
  // survives to see -1.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &saved);
  EXPECT_EQ(VLIBCWrite(q[1], "abc", 3), -1);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ::close(q[1]);
}

// For fgets, a null buffer, a size of 0 or below, or a null stream fails; for write, an fd below
// 0, a null buffer or a length of 0 fails. Every case returns failure and sets a bad parameter
// error.
TEST(RetryingIO, BadParameters) {
  char buf[8];
  FILE *f = std::fopen("/dev/null", "r");
  struct {
    char *buf;
    int size;
    FILE *stream;
  } fcases[] = {{nullptr, 8, f}, {buf, 0, f}, {buf, -1, f}, {buf, 8, nullptr}};
  for (auto &c : fcases) {
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFgets(c.buf, c.size, c.stream), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
  std::fclose(f);
  struct {
    int fd;
    const char *buf;
    size_t len;
  } wcases[] = {{-1, "x", 1}, {1, nullptr, 1}, {1, "x", 0}};
  for (auto &c : wcases) {
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCWrite(c.fd, c.buf, c.len), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
}

// --- pid files ------------------------------------------------------------

pid_t DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Leading spaces are skipped and text after the number is ignored. Empty or non-numeric content
// reads as 0, and a null path or a missing file reads as -1.
TEST(PidFiles, Read) {
  struct {
    const char *content;
    int result;
  } cases[] = {{"1234\n", 1234}, {"1234", 1234}, {"", 0},          {"abc\n", 0},
               {"  77  \n", 77}, {"42 trailing", 42}, {"\n\n", 0}, {"2147483647\n", 2147483647}};
  for (auto &c : cases) {
    WriteFile("/tmp/test.pid", c.content);
    EXPECT_EQ(VLIBCPidFileRead("/tmp/test.pid"), c.result) << "[" << c.content << "]";
  }
  EXPECT_EQ(VLIBCPidFileRead(nullptr), -1);
  EXPECT_EQ(VLIBCPidFileRead("/tmp/no-such.pid"), -1);
}

// The pid of this process signals without error and is alive. A dead pid fails with a syscall
// error, and empty, 0, -1 and missing files fail with an open error. A negative signal is refused
// as a bad parameter, though the process stays alive.
TEST(PidFiles, SignalAndAlive) {
  const std::string me = std::to_string(::getpid()) + "\n";
  const std::string dead = std::to_string(DeadPid()) + "\n";
  struct {
    const char *path;
    const char *content;  // nullptr: no file
    int sig;
    int result;
    unsigned err;
    int alive;
  } cases[] = {
      {"/tmp/me.pid", me.c_str(), 0, 0, 0, 1},
      {"/tmp/dead.pid", dead.c_str(), 0, -1, VLIBC_ERR_SYSCALL, 0},
      {"/tmp/empty.pid", "", 0, -1, VLIBC_ERR_OPEN, 0},
      {"/tmp/zero.pid", "0\n", 0, -1, VLIBC_ERR_OPEN, 0},
      // "%u" of a negative number: must never become kill(-1, ...).
      {"/tmp/neg.pid", "-1\n", 0, -1, VLIBC_ERR_OPEN, 0},
      {"/tmp/none.pid", nullptr, 0, -1, VLIBC_ERR_OPEN, 0},
      {"/tmp/me.pid", me.c_str(), -1, -1, VLIBC_ERR_BAD_PARAMETER, 1},
      {nullptr, nullptr, 0, -1, VLIBC_ERR_BAD_PARAMETER, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    if (c.path) ::unlink(c.path);
    if (c.content) WriteFile(c.path, c.content);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(c.path, c.sig), c.result);
    EXPECT_EQ(VLIBCErrGet(), c.err);
    EXPECT_EQ(VLIBCProcAliveByPidFile(c.path), c.alive);
  }
  // A real signal reaches the process of the pid file.
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  WriteFile("/tmp/child.pid", std::to_string(child) + "\n");
  EXPECT_EQ(VLIBCProcSignalByPidFile("/tmp/child.pid", SIGTERM), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// Pids 0 and -1 never count as alive.
TEST(PidFiles, ProcAlive) {
  EXPECT_EQ(VLIBCProcAlive(::getpid()), 1);
  EXPECT_EQ(VLIBCProcAlive(DeadPid()), 0);
  EXPECT_EQ(VLIBCProcAlive(0), 0);
  EXPECT_EQ(VLIBCProcAlive(-1), 0);
  // A process of another user, asked by an unprivileged one: alive (EPERM).
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child switches to uid 1001 before writing to the ready pipe, so the read below returns
  // only once its ids have changed.
  pid_t other = ::fork();
  if (other == 0) {
    if (::setresuid(1001, 1001, 1001) != 0) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  int seen = testutil::InChild([&] {
    if (::setresuid(1002, 1002, 1002) != 0) return 100;
    if (::kill(other, 0) == 0 || errno != EPERM) return 101;  // the case must really be EPERM
    // Asked as uid 1002, kill gets EPERM, and VLIBCProcAlive counts that as alive.
    return VLIBCProcAlive(other);
  });
  EXPECT_EQ(seen, 1);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// --- owner's credentials ---------------------------------------------------

TEST(ResetCredentials, TakesTheOwnersIds) {
  struct passwd *nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The owner's uid and primary group from the account database, which the result bits compare
  // against.
  const uid_t nu = nobody->pw_uid;
  const gid_t ng = nobody->pw_gid;
  WriteFile("/tmp/cred_full", "");
  ASSERT_EQ(::chown("/tmp/cred_full", nu, ng), 0);
  WriteFile("/tmp/cred_group1", "");
  ASSERT_EQ(::chown("/tmp/cred_group1", nu, 1), 0);
  ::unlink("/tmp/cred_link");
  // A root-owned symlink to the file owned by nobody.
  ASSERT_EQ(::symlink("/tmp/cred_full", "/tmp/cred_link"), 0);
  WriteFile("/tmp/cred_orphan", "");
  ASSERT_EQ(::chown("/tmp/cred_orphan", 4242, 4242), 0);

  // Result bits: 1 returned true, 2 euid is nobody, 4 ruid is nobody, 8 egid is
  // nobody's group, 16 rgid is nobody's group.
  auto probe = [&](const char *path, bool follow) {
    return testutil::InChild([&] {
      bool ok = ResetCredentialsByExecutable(path, follow);
      uid_t r, e, s;
      gid_t rg, eg, sg;
      ::getresuid(&r, &e, &s);
      ::getresgid(&rg, &eg, &sg);
      return (ok ? 1 : 0) | (e == nu ? 2 : 0) | (r == nu ? 4 : 0) | (eg == ng ? 8 : 0) | (rg == ng ? 16 : 0);
    });
  };
  // For a file whose group differs from the owner's account group, only the effective uid and gid
  // move to the account's, and the real ones stay. A symlink that is not followed is judged by the
  // link itself, which is root's, so the call succeeds and nothing changes. An owner without an
  // account, a missing file or a null path fails.
  struct {
    const char *path;
    bool follow;
    int bits;
  } cases[] = {
      {"/tmp/cred_full", true, 1 | 2 | 4 | 8 | 16},
      {"/tmp/cred_group1", true, 1 | 2 | 8},  // effective ids only
      {"/tmp/cred_link", true, 1 | 2 | 4 | 8 | 16},
      {"/tmp/cred_link", false, 1},  // the link is root's: stays root
      {"/tmp/cred_orphan", true, 0},
      {"/tmp/no-such", true, 0},
      {nullptr, true, 0},
  };
  for (auto &c : cases) EXPECT_EQ(probe(c.path, c.follow), c.bits) << (c.path ? c.path : "(null)") << c.follow;
}

}  // namespace
