// Progress file, message file and update log.
#include "test_files.h"
#include "updt_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

namespace {

using testutil::Slurp;

// A child process that holds an exclusive flock on path for hold_us
// microseconds; returns once the lock is held.
pid_t HoldLock(const char *path, useconds_t hold_us) {
  int pfd[2];
  if (pipe(pfd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(pfd[0]);
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    flock(fd, LOCK_EX);
    char c = 1;
    if (write(pfd[1], &c, 1) != 1) _exit(1);
    usleep(hold_us);
    _exit(0);
  }
  close(pfd[1]);
  char c;
  if (read(pfd[0], &c, 1) != 1) pid = -1;
  close(pfd[0]);
  return pid;
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(UPDT_PROGRESS_FILE); }
};

TEST_F(Progress, RecordsAndClamping) {
  struct {
    char stage;
    int value;
    const char *record;
  } cases[] = {{'P', 150, "P:100:      "}, {'A', -21, "A:-21:      "}, {'C', 0, "C:0:        "}};
  // Each record is written over the one before without shortening the file.
  for (auto &c : cases) {
    ASSERT_EQ(UPDTProgressWrite(c.stage, c.value), 0);
    std::string got = Slurp(UPDT_PROGRESS_FILE);
    EXPECT_EQ(got, c.record) << c.stage << c.value;
  }
}

TEST_F(Progress, ShorterRecordLeavesTheTailOfTheLongerOne) {
  ASSERT_EQ(UPDTProgressWrite('P', 100), 0);
  ASSERT_EQ(UPDTProgressWrite('C', 0), 0);
  EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "C:0:        ");
  EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE).size(), 12u);
}

// Writes a record while another process holds the lock for hold_us.
int WriteUnderLock(useconds_t hold_us, int value) {
  pid_t holder = HoldLock(UPDT_PROGRESS_FILE, hold_us);
  if (holder <= 0) return -100;
  int rc = UPDTProgressWrite('P', value);
  waitpid(holder, nullptr, 0);
  return rc;
}

// The writer retries for about 7 ms. A loaded machine can stretch any
// timing, so each case gets three chances to show its outcome; a writer that
// never waits, or waits without bound, fails all three. A lock held longer
// (any user can hold one: the file is readable by all) does not drop the
// record: it is written all the same, and the file ends with it.
TEST_F(Progress, LockHeldLongIsWrittenAnywayShortIsWaitedFor) {
  ASSERT_EQ(UPDTProgressWrite('A', 10), 0);
  // Held until the holder is killed: the record is there while it still is.
  pid_t holder = HoldLock(UPDT_PROGRESS_FILE, 600u * 1000000u);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(UPDTProgressWrite('P', 0), 0);
  EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "P:0:      ");
  int probe = open(UPDT_PROGRESS_FILE, O_RDONLY);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the holder still holds the lock";
  close(probe);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  bool written = false;
  for (int i = 0; i < 3 && !written; ++i) written = WriteUnderLock(1000, 30) == 0;
  EXPECT_TRUE(written);
  EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "P:30:      ");
}

TEST_F(Progress, NoWaitFailsAtOnceWhenBusy) {
  pid_t holder = HoldLock("/tmp/state.busy", 50000);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(UPDTStateFileWrite("/tmp/state.busy", "x", 0), -2);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(UPDTStateFileWrite("/tmp/state.busy", "x", 0), 0);
}

// Whatever another user left at the progress file's name is never written
// through, nor kept: a link, a hard link to a root file, a user's own file
// (which the user could rewrite afterwards to show a finished update), a
// FIFO, a root file others may write. It is removed and the file created
// afresh, root's, 0644, with one link.
TEST_F(Progress, AnythingButRootsOwnFileIsReplacedByAFreshOne) {
  const char *victim = "/tmp/victim";
  struct Plant {
    const char *what;
    std::function<void()> make;
  } plants[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(victim, UPDT_PROGRESS_FILE), 0); }},
      {"dangling link", [&] { ASSERT_EQ(symlink("/tmp/created_by_root", UPDT_PROGRESS_FILE), 0); }},
      {"hard link", [&] { ASSERT_EQ(link(victim, UPDT_PROGRESS_FILE), 0); }},
      {"user's file",
       [&] {
         { std::ofstream(UPDT_PROGRESS_FILE) << "R:0:        "; }
         ASSERT_EQ(chown(UPDT_PROGRESS_FILE, 1000, 1000), 0);
         ASSERT_EQ(chmod(UPDT_PROGRESS_FILE, 0666), 0);
       }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(UPDT_PROGRESS_FILE, 0666), 0); }},
      {"root file writable by all",
       [&] {
         { std::ofstream(UPDT_PROGRESS_FILE) << "R:0:        "; }
         ASSERT_EQ(chmod(UPDT_PROGRESS_FILE, 0666), 0);
       }},
  };
  for (const Plant &p : plants) {
    SCOPED_TRACE(p.what);
    std::remove(victim);
    { std::ofstream(victim) << "precious"; }
    std::remove(UPDT_PROGRESS_FILE);
    p.make();
    EXPECT_EQ(UPDTProgressWrite('P', 10), 0);
    EXPECT_EQ(Slurp(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat(UPDT_PROGRESS_FILE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "P:10:      ");
    EXPECT_NE(access("/tmp/created_by_root", F_OK), 0);
  }
  std::remove(victim);
  // Root's own file is written in place: the tail of a longer record stays.
  ASSERT_EQ(UPDTProgressWrite('P', 100), 0);
  ASSERT_EQ(UPDTProgressWrite('C', 0), 0);
  EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "C:0:        ");
  // The message file's in-place writer takes the same care.
  std::remove(UPDT_MESSAGE_FILE);
  ASSERT_EQ(symlink("/tmp/created_by_root", UPDT_MESSAGE_FILE), 0);
  EXPECT_EQ(UPDTMessageWrite("extramsg", "hello"), 0);
  EXPECT_NE(access("/tmp/created_by_root", F_OK), 0);
  EXPECT_EQ(Slurp(UPDT_MESSAGE_FILE), "extramsg=\"hello\"");
  std::remove(UPDT_MESSAGE_FILE);
}

// The key-value files root keeps in /tmp: opened once, then written only
// through what was opened. A link put at the name between two writes (as a
// user could where the folder lets them) is not read, and the file that
// replaces it is root's, 0644, whatever the umask.
TEST(TmpKvFile, WritesNeverReopenTheName) {
  const char *path = "/tmp/kv.state";
  const char *secret = "/tmp/secret.kv";
  std::remove(path);
  std::remove(secret);
  { std::ofstream(secret) << "token=s3cr3t\n"; }
  ASSERT_EQ(chmod(secret, 0600), 0);
  mode_t old = umask(077);
  {
    UpdtTmpKvFile f(path, false);
    ASSERT_EQ(symlink(secret, path), 0);  // planted before the first write
    ASSERT_EQ(f.Set("can_continue", "no", nullptr), 1);
    EXPECT_EQ(Slurp(path), "can_continue=no\n");
    ASSERT_EQ(unlink(path), 0);
    ASSERT_EQ(symlink(secret, path), 0);  // and between two writes
    ASSERT_EQ(f.Set("reason", "r", nullptr), 1);
    ASSERT_EQ(f.Set("can_continue", "yes", nullptr), 1);
  }
  umask(old);
  EXPECT_EQ(Slurp(path), "can_continue=yes\nreason=r\n");
  EXPECT_EQ(Slurp(secret), "token=s3cr3t\n");
  struct stat st;
  ASSERT_EQ(lstat(path, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::remove(path);
  std::remove(secret);
}

// With keep, the file keeps its other lines: root's own file is written in
// place, another user's is replaced by root's own that carries them over.
TEST(TmpKvFile, KeepsTheOtherKeys) {
  const char *path = "/tmp/kv.state";
  struct {
    uid_t owner;
    const char *after;
  } cases[] = {{0, "lang=\"enu\"\nextramsg=\"new\"\n"}, {1000, "lang=\"enu\"\nextramsg=\"new\"\n"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.owner);
    std::remove(path);
    { std::ofstream(path) << "lang=\"enu\"\nextramsg=\"old\"\n"; }
    ASSERT_EQ(chown(path, c.owner, c.owner), 0);
    ASSERT_EQ(chmod(path, 0644), 0);
    UpdtTmpKvFile f(path, true);
    ASSERT_EQ(f.Set("extramsg", "new", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(Slurp(path), c.after);
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
  std::remove(path);
}

TEST_F(Progress, UnopenablePathFails) { EXPECT_EQ(UPDTStateFileWrite("/tmp/no/such/dir/f", "x", 1), -1); }

TEST(Message, WritesKeyEqualsQuotedValue) {
  std::remove(UPDT_MESSAGE_FILE);
  ASSERT_EQ(UPDTMessageWrite("extramsg", "Please update to 6.1 first."), 0);
  EXPECT_EQ(Slurp(UPDT_MESSAGE_FILE), "extramsg=\"Please update to 6.1 first.\"");
}

TEST(UpdateLog, LinesCarryATimeStampAndATab) {
  std::remove(UPDT_LOG_FILE);
  UPDTLogWrite("Start of the update...");
  UPDTLogWrite(nullptr);
  UPDTLogWrite("Failed to accomplish the update! (errno = 21)");
  std::string log = Slurp(UPDT_LOG_FILE);
  std::regex re(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tStart of the update\\.\\.\\.\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\tFailed to accomplish the update! \\(errno = 21\\)\n");
  EXPECT_TRUE(std::regex_match(log, re)) << log;
}

}  // namespace
