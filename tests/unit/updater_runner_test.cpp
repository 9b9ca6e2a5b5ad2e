// The updater's program runner: how a program ended, redirections of its
// standard output, its working directory, and the command text logged for it.
#include "test_files.h"
#include "updt_exec.h"

#include <kestcore/proc.h>

#include <gtest/gtest.h>
#include <dirent.h>
#include <set>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives each test a fresh directory from mkdtemp. TearDown removes it through the runner under
// test itself.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/runner-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    const char *argv[] = {"/bin/rm", "-rf", dir_.c_str(), nullptr};
    UPDTRun(argv);
  }
  std::string Path(const char *name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(Runner, StatusTellsHowTheProgramEnded) {
  struct Case {
    const char *name;
    std::vector<const char *> argv;
    UpdtRunStatus::Kind kind;
    int code;    // exit status, signal number, or errno
    bool ok;
    int number;  // UpdtRunStatus::Number()
  } cases[] = {
      {"exit 0", {"/bin/sh", "-c", "exit 0"}, UpdtRunStatus::kExited, 0, true, 0},
      {"exit N", {"/bin/sh", "-c", "exit 7"}, UpdtRunStatus::kExited, 7, false, 7},
      {"killed", {"/bin/sh", "-c", "kill -9 $$"}, UpdtRunStatus::kKilled, SIGKILL, false, 128 + SIGKILL},
      {"terminated", {"/bin/sh", "-c", "kill -15 $$"}, UpdtRunStatus::kKilled, SIGTERM, false, 128 + SIGTERM},
      {"missing program", {"/nonexistent/program"}, UpdtRunStatus::kNotStarted, ENOENT, false, -1},
      {"not executable", {"/etc/passwd"}, UpdtRunStatus::kNotStarted, EACCES, false, -1},
  };
  for (auto &c : cases) {
    // Appends the terminator the table leaves off. Each case runs once, so it is appended only
    // once.
    c.argv.push_back(nullptr);
    UpdtRunStatus rs = UPDTRun(c.argv.data());
    EXPECT_EQ(rs.kind, c.kind) << c.name;
    // Which field holds the code depends on kind: code for an exit, signal for a kill, error for a
    // program that never started.
    int got = c.kind == UpdtRunStatus::kExited ? rs.code : c.kind == UpdtRunStatus::kKilled ? rs.signal : rs.error;
    EXPECT_EQ(got, c.code) << c.name;
    EXPECT_EQ(rs.Ok(), c.ok) << c.name;
    // Number() folds the status into one int: the exit status, 128 plus the signal (SIGKILL gives
    // 137), or -1 when nothing started. UPDTRunArgv must return that same number.
    EXPECT_EQ(rs.Number(), c.number) << c.name;
    EXPECT_EQ(UPDTRunArgv(c.argv.data(), UpdtExecOptions()), c.number) << c.name;
  }
}

TEST_F(Runner, CoreConventionAnswersAsTheCoreRunnersDo) {
  struct {
    const char *script;
    int expected;
  } cases[] = {{"exit 0", 0}, {"exit 9", 9}, {"kill -9 $$", -1}};
  // UPDTRunl returns the exit status, or -1 for a killed program. UPDTRunSimple returns 255 for a
  // program that cannot start.
  for (const auto &c : cases) EXPECT_EQ(UPDTRunl("/bin/sh", VLIBC_FORK_DEFAULT, "-c", c.script, nullptr), c.expected) << c.script;
  EXPECT_EQ(UPDTRunSimple("/nonexistent/program", nullptr, nullptr, nullptr, nullptr), 255);
}

TEST_F(Runner, RedirectionTruncatesOrAppendsAndRefusesLinks) {
  std::string out = Path("out"), link = Path("link"), victim = Path("victim"), fresh = Path("fresh");
  // The link points at victim, which every round rewrites. A redirection that followed it would
  // change victim's content.
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  struct {
    const char *name;
    std::string path;
    bool append;
    bool ok;
    std::string checked;  // the file looked at afterwards
    std::string content;  // its content then (each case starts from "old\n")
  } cases[] = {
      {"truncate", out, false, true, out, "one\n"},
      {"append", out, true, true, out, "old\none\n"},
      {"new file", fresh, false, true, fresh, "one\n"},
      {"planted link, truncate", link, false, false, victim, "old\n"},
      {"planted link, append", link, true, false, victim, "old\n"},
  };
  for (const auto &c : cases) {
    // Every case starts from "old\n" in both files and with no fresh file, so one case's outcome
    // cannot carry into the next.
    testutil::Spit(out, "old\n");
    testutil::Spit(victim, "old\n");
    unlink(fresh.c_str());
    const char *argv[] = {"/bin/echo", "one", nullptr};
    UpdtExecOptions opt;
    opt.stdoutPath = c.path.c_str();
    opt.appendOut = c.append;
    UpdtRunStatus rs = UPDTRun(argv, opt);
    EXPECT_EQ(rs.Ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(rs.kind, UpdtRunStatus::kNotStarted) << c.name;
      // A link at the output path is refused whether truncating or appending. The program is
      // reported as not started with ELOOP, UPDTSpawnArgv returns -1 and sets redirectFailed, and
      // victim keeps "old\n".
      EXPECT_EQ(rs.error, ELOOP) << c.name;
      bool redirectFailed = false;
      EXPECT_EQ(UPDTSpawnArgv(argv, opt, &redirectFailed), -1) << c.name;
      EXPECT_TRUE(redirectFailed) << c.name;
    }
    EXPECT_EQ(testutil::Slurp(c.checked), c.content) << c.name;
  }
}

TEST_F(Runner, WorkingDirectoryIsTheProgramsOwn) {
  std::string out = Path("pwd");
  const char *argv[] = {"/bin/pwd", nullptr};
  UpdtExecOptions opt;
  opt.stdoutPath = out.c_str();
  opt.workDir = dir_.c_str();
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
  // workDir applies only to the program: pwd prints the test's directory, while the caller's
  // working directory is unchanged afterwards.
  ASSERT_TRUE(UPDTRun(argv, opt).Ok());
  EXPECT_EQ(testutil::Slurp(out), dir_ + "\n");
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
  EXPECT_STREQ(before, after);  // the updater stays where it was
  opt.workDir = "/nonexistent/dir";
  // A working directory that does not exist leaves the program not started, with ENOENT.
  UpdtRunStatus rs = UPDTRun(argv, opt);
  EXPECT_EQ(rs.kind, UpdtRunStatus::kNotStarted);
  EXPECT_EQ(rs.error, ENOENT);
}

TEST_F(Runner, LoggedTextIsTheVectorsRendering) {
  struct {
    std::vector<const char *> argv;
    const char *stdoutPath;
    bool append;
    const char *text;
  } cases[] = {
      {{"/bin/sync"}, nullptr, false, "/bin/sync"},
      {{"/bin/cp", "-f", "/tmp/a b", "/x"}, nullptr, false, "/bin/cp -f /tmp/a b /x"},
      {{"/usr/bin/xz", "-cd", "--", "/p/hda1.tgz"}, "/v/KestUpgrade.tar", false,
       "/usr/bin/xz -cd /p/hda1.tgz > /v/KestUpgrade.tar"},
      {{"/bin/mv", "-f", "--", "/p/a", "/v/b"}, nullptr, false, "/bin/mv -f /p/a /v/b"},
      {{"/bin/grep", "-i", "zImage", "checksum.kest"}, "/tmp/checksum.kest.tmp", true,
       "/bin/grep -i zImage checksum.kest >> /tmp/checksum.kest.tmp"},
  };
  for (auto &c : cases) {
    c.argv.push_back(nullptr);
    UpdtExecOptions opt;
    opt.stdoutPath = c.stdoutPath;
    opt.appendOut = c.append;
    // The text joins arguments with single spaces, drops a "--" argument, and adds "> path" or ">>
    // path" for a redirection. Arguments are not quoted, so "/tmp/a b" reads as two words.
    EXPECT_EQ(UPDTRunText(c.argv.data(), opt), c.text);
  }
}

TEST_F(Runner, ChildIsReapedWithSigchldIgnored) {
  struct sigaction ign = {}, saved;
  ign.sa_handler = SIG_IGN;
  // With SIGCHLD ignored the exit status 5 must still be reported. The ignored disposition must
  // also still be in place afterwards; the saved action is restored once both are read.
  sigaction(SIGCHLD, &ign, &saved);
  const char *argv[] = {"/bin/sh", "-c", "exit 5", nullptr};
  UpdtRunStatus rs = UPDTRun(argv);
  struct sigaction now;
  sigaction(SIGCHLD, nullptr, &now);
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(rs.kind, UpdtRunStatus::kExited);
  EXPECT_EQ(rs.code, 5);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST_F(Runner, OutputIsReadBackWholeWhateverTheStatus) {
  // More than a pipe holds, written before the program fails: all of it is
  // read back, and standard error is not.
  const char *big[] = {"/bin/sh", "-c", "seq 1 30000; echo err >&2; exit 3", nullptr};
  // The program writes 30000 lines, more than a pipe holds, before exiting 3. All of standard
  // output comes back and none of standard error.
  FILE *f = UPDTRunOutput(big);
  ASSERT_NE(f, nullptr);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) got.append(buf, n);
  std::fclose(f);
  std::string want;
  for (int i = 1; i <= 30000; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(got, want);

  const char *missing[] = {"/no/such/program", nullptr};
  // A program that cannot start gives no stream at all.
  EXPECT_EQ(UPDTRunOutput(missing), nullptr);

  std::string text;
  const char *capped[] = {"/bin/sh", "-c", "printf 0123456789", nullptr};
  // With a limit of 4 only the first 4 bytes, "0123", are kept.
  EXPECT_EQ(UPDTRunCapture(capped, -1, &text, 4), 0);
  EXPECT_EQ(text, "0123");
}

// The runner's own /dev/null reaches a started program only where it stands
// for a stream: the program's descriptors on /dev/null are its standard
// input and what this process itself leaves open across exec.
TEST_F(Runner, ProgramGetsNoExtraDevNull) {
  // Starts with the program's standard input. Descriptors of this process on /dev/null without
  // close-on-exec are added, since they survive exec.
  std::set<std::string> want = {"0"};
  if (DIR *d = opendir("/proc/self/fd")) {
    while (struct dirent *e = readdir(d)) {
      char link[64] = {0};
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      int fd = std::atoi(e->d_name);
      // Skips ".", "..", the standard streams and any entry whose link cannot be read. The size
      // minus one keeps link zero-terminated.
      if (e->d_name[0] == '.' || fd <= 2 || readlink(path.c_str(), link, sizeof(link) - 1) <= 0) continue;
      int fl = fcntl(fd, F_GETFD);
      if (std::string(link) == "/dev/null" && fl >= 0 && (fl & FD_CLOEXEC) == 0) want.insert(e->d_name);
    }
    closedir(d);
  }
  // find runs as the child, reads its own descriptor table and prints the number of each
  // descriptor linked to /dev/null.
  const char *find[] = {"/usr/bin/find", "/proc/self/fd", "-mindepth", "1", "-lname", "/dev/null", "-printf",
                        "%f\n", nullptr};
  UpdtCapture out;
  ASSERT_TRUE(out.Open());
  UpdtExecOptions opt;
  // Output and errors both go to the capture, so neither of them shows up on /dev/null in the
  // child.
  opt.stdinFd = -1;
  opt.stdoutFd = out.Fd();
  opt.stderrFd = out.Fd();
  ASSERT_TRUE(UPDTRun(find, opt).Ok());
  std::set<std::string> got;
  std::string text = out.Take(4096);
  // Splits the capture into one entry per line. A last line without a newline would be dropped,
  // but find's "%f\n" always ends each line.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) got.insert(text.substr(at, nl - at));
  EXPECT_EQ(got, want) << text;
}

}  // namespace
