// Progress file, message file and update log.
#include "test_files.h"
#include "updt_report.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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
// never waits, or waits without bound, fails all three.
TEST_F(Progress, LockHeldLongIsDroppedShortIsWaitedFor) {
  bool dropped = false;
  for (int i = 0; i < 3 && !dropped; ++i) {
    ASSERT_EQ(UPDTProgressWrite('A', 10), 0);
    dropped = WriteUnderLock(50000, 0) == -2;
  }
  EXPECT_TRUE(dropped);
  EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "A:10:      ");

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

TEST_F(Progress, NeverWritesThroughASymbolicLink) {
  std::remove("/tmp/victim");
  { std::ofstream("/tmp/victim") << "precious"; }
  ASSERT_EQ(symlink("/tmp/victim", UPDT_PROGRESS_FILE), 0);
  EXPECT_EQ(UPDTProgressWrite('A', 10), -1);
  EXPECT_EQ(Slurp("/tmp/victim"), "precious");
  std::remove(UPDT_PROGRESS_FILE);
  // A dangling link must not create its target either.
  ASSERT_EQ(symlink("/tmp/created_by_root", UPDT_MESSAGE_FILE), 0);
  EXPECT_EQ(UPDTMessageWrite("extramsg", "hello"), -1);
  struct stat st;
  EXPECT_NE(lstat("/tmp/created_by_root", &st), 0);
  std::remove(UPDT_MESSAGE_FILE);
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
