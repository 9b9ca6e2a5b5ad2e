// Named file locks: the table, hold counts, table order, the wait clock and
// what a forked child holds.
#include <kestcore.h>

#include <gtest/gtest.h>

#include "proc_test_util.h"

#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

// The directory is only checked by the library, never created by it, so SetUp creates it before
// each test.
const char kDir[] = "/run/kestsdk/lock";

// The expected path of a table entry, such as "/run/kestsdk/lock/lock_pw" for "pw".
std::string LockPath(const char *name) { return std::string(kDir) + "/lock_" + name; }

// Can another open file description take the lock right now?
bool FreeElsewhere(const std::string &path, int op = LOCK_EX) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::flock(fd, op | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

// Walks the calling thread's table up to the entry whose id is 0, which ends it; returns nullptr
// when no entry has that id.
VLIBC_FILE_LOCK *Entry(unsigned id) {
  for (VLIBC_FILE_LOCK *e = VLIBCFileLockTableGet(); e->id != 0; ++e)
    if (e->id == id) return e;
  return nullptr;
}

// Another process holding a lock until told to stop (or for hold_ms).
class Holder {
 public:
  // The child takes the lock with timeout 0 and reports 'y' or 'n' on the ready pipe. The parent
  // blocks on that read, so ok() is settled once the constructor returns. If a pipe cannot be
  // made, no child exists and ok() stays false.
  explicit Holder(unsigned request, int hold_ms = -1) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      char c = VLIBCFileLock(request, 0) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      // With hold_ms the child lets go by exiting after the sleep. Otherwise it waits until the
      // parent closes the stop pipe and read returns end of file.
      if (hold_ms >= 0)
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
      else
        (void)!::read(stop[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char c = 0;
    ok_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~Holder() { Stop(); }
  bool ok() const { return ok_; }
  // Closing the write end ends the child's read, and waitpid returns only after the child has
  // exited and so released its lock. A second call does nothing.
  void Stop() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ok_ = false;
};

// Counts the opens of files in the lock directory, in order.
class OpenWatch {
 public:
  OpenWatch() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes are watched too: inotify merges identical events in a row, and
    // each attempt's open is followed by a close.
    ::inotify_add_watch(fd_, kDir, IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~OpenWatch() { ::close(fd_); }
  // Drains every event queued so far, so each call sees only the opens since the previous call.
  // Events without a name, or that are closes, are skipped.
  std::vector<std::string> Opened() {
    std::vector<std::string> names;
    alignas(struct inotify_event) char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char *p = buf; p < buf + n;) {
        auto *ev = reinterpret_cast<struct inotify_event *>(p);
        if (ev->len && (ev->mask & IN_OPEN)) names.emplace_back(ev->name);
        // Each event record is followed by len bytes of name, so the next record starts after
        // both.
        p += sizeof(struct inotify_event) + ev->len;
      }
    }
    return names;
  }
  int Count(const std::string &name) {
    int c = 0;
    for (auto &n : Opened()) c += n == name;
    return c;
  }

 private:
  int fd_ = -1;
};

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::system("mkdir -p /run/kestsdk/lock"), 0);
    ASSERT_EQ(VLIBCFileLockCheckDir(), 0);
  }
  // Each test must release everything it locked, in this thread's table.
  void TearDown() override {
    // Nothing may stay held between tests.
    for (VLIBC_FILE_LOCK *e = VLIBCFileLockTableGet(); e->id != 0; ++e) {
      EXPECT_EQ(e->stream, nullptr) << e->path;
      EXPECT_EQ(e->count, 0) << e->path;
    }
  }
};

TEST(LockTable, LayoutAndOrder) {
  const struct {
    const char *name;
    unsigned id;
  } expect[] = {{"kestinfo", 1u << 11},   {"pw", 1u << 4},          {"gr", 1u << 5},
                {"rc", 1u << 7},          {"host", 1u << 8},        {"smb", 1u << 6},
                {"exports", 1u << 9},     {"nw", 1u << 10},         {"apple", 1u << 12},
                {"snmp", 1u << 13},       {"win", 1u << 14},        {"tapebkp", 1u << 15},
                {"connect", 1u << 16},    {"usbidmap", 1u << 17},   {"duseruid", 1u << 18},
                {"dusergid", 1u << 19},   {"fstab", 1u << 20},      {"hotswap", 1u << 21},
                {"space", 1u << 22},      {"ttys1", 1u << 23},      {"srvmgr", 1u << 24},
                {"kestmount", 1u << 25},  {"lunbkptask", 1u << 26}, {"lunbkp_env", 1u << 27},
                {"pkg", 1u << 28},        {"ftp_currlog", 1u << 29}, {"sshd_refernce", 1u << 30},
                {"sftp_currlog", 1u << 31}};
  VLIBC_FILE_LOCK *t = VLIBCFileLockTableGet();
  unsigned all = 0;
  for (size_t i = 0; i < sizeof expect / sizeof expect[0]; ++i) {
    EXPECT_EQ(t[i].path, LockPath(expect[i].name));
    EXPECT_EQ(t[i].id, expect[i].id) << expect[i].name;
    EXPECT_EQ(t[i].stream, nullptr);
    EXPECT_EQ(t[i].count, 0);
    all |= t[i].id;
  }
  // The 28 entries cover bits 4 through 31 once each, and a zero id at VLIBC_FILE_LOCK_COUNT ends
  // the table.
  EXPECT_EQ(t[VLIBC_FILE_LOCK_COUNT].id, 0u);
  EXPECT_EQ(all, 0xFFFFFFF0u);
  EXPECT_EQ(VLIBC_LOCK_KESTINFO, 0x800u);
  // Each thread has its own table.
  VLIBC_FILE_LOCK *other = nullptr;
  std::thread([&] { other = VLIBCFileLockTableGet(); }).join();
  EXPECT_NE(other, t);
}

TEST_F(LockTest, MissingLockFilesAreCreatedReadOnly) {
  ::unlink(LockPath("pw").c_str());
  ::unlink(LockPath("sftp_currlog").c_str());
  ::umask(022);
  // Locking only pw also creates sftp_currlog, so one request creates every missing file in the
  // table, with mode 0444 under umask 022.
  ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(LockPath("sftp_currlog").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_PW), 0);

  // In the way of a lock file: a directory. The request fails and holds nothing.
  ::unlink(LockPath("win").c_str());
  ASSERT_EQ(::mkdir(LockPath("win").c_str(), 0755), 0);
  VLIBCErrSet(0, nullptr, 0);
  // The directory is at win, which was not requested, yet the pw request fails too.
  EXPECT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_EQ(VLIBCFileLockCheckDir(), -1);
  ::rmdir(LockPath("win").c_str());
  EXPECT_EQ(VLIBCFileLockCheckDir(), 0);

  // The directory itself is not created.
  ASSERT_EQ(::rename(kDir, "/run/kestsdk/lock.away"), 0);
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_FALSE(testutil::Exists(kDir));
  ASSERT_EQ(::rename("/run/kestsdk/lock.away", kDir), 0);
}

TEST_F(LockTest, HoldCountNeedsAsManyUnlocks) {
  const std::string pw = LockPath("pw");
  // A thread can take the same lock several times without blocking itself; each time adds one to
  // count.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX | LOCK_NB, 0), 0);
  EXPECT_EQ(Entry(VLIBC_LOCK_PW)->count, 3);
  // The file stays locked until the third unlock brings count to 0, and only then is the stream
  // closed.
  for (int left = 2; left >= 0; --left) {
    EXPECT_FALSE(FreeElsewhere(pw));
    EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_PW), 0);
    EXPECT_EQ(Entry(VLIBC_LOCK_PW)->count, left);
  }
  EXPECT_TRUE(FreeElsewhere(pw));
  EXPECT_EQ(Entry(VLIBC_LOCK_PW)->stream, nullptr);
  // Unlocking what is not held changes nothing.
  EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_PW | VLIBC_LOCK_GR), 0);
}

TEST_F(LockTest, SharedHoldIsNeverMadeExclusive) {
  struct {
    int held, asked;
    int result;
  } cases[] = {
      {LOCK_SH | LOCK_NB, LOCK_EX | LOCK_NB, -1},
      {LOCK_SH, LOCK_EX, -1},
      {LOCK_SH, LOCK_EX | LOCK_NB, -1},
      {LOCK_SH | LOCK_NB, LOCK_SH | LOCK_NB, 0},
      {LOCK_EX | LOCK_NB, LOCK_EX | LOCK_NB, 0},
      {LOCK_EX, LOCK_SH, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " then " + std::to_string(c.asked));
    // GR is held twice in the mode under test, so the count starts at 2.
    ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_GR | c.held, 0), 0);
    ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_GR | c.held, 0), 0);
    VLIBCErrSet(0, nullptr, 0);
    // With a free lock before it in the same request: left as it was.
    EXPECT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | VLIBC_LOCK_GR | static_cast<unsigned>(c.asked), 0), c.result);
    // An exclusive request on a shared hold returns -1 even without LOCK_NB. GR keeps its two
    // holds, and PW, taken before GR in table order, is given back.
    if (c.result == -1) {
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_LOCK);
      EXPECT_EQ(Entry(VLIBC_LOCK_GR)->count, 2);
      EXPECT_EQ(Entry(VLIBC_LOCK_PW)->stream, nullptr);
      EXPECT_EQ(Entry(VLIBC_LOCK_PW)->count, 0);
    } else {
      // A granted request adds one hold to both entries. Unlocking GR|PW drops GR back to 2 and PW
      // to 0, which leaves the two GR unlocks below.
      EXPECT_EQ(Entry(VLIBC_LOCK_GR)->count, 3);
      EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_GR | VLIBC_LOCK_PW), 0);
    }
    EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_GR), 0);
    EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_GR), 0);
    EXPECT_TRUE(FreeElsewhere(LockPath("gr")));
  }
}

TEST_F(LockTest, LocksAreTakenInTableOrder) {
  OpenWatch watch;
  unsigned request = VLIBC_LOCK_SFTP_CURRLOG | VLIBC_LOCK_SMB | VLIBC_LOCK_HOST | VLIBC_LOCK_PW |
                     VLIBC_LOCK_KESTINFO | LOCK_EX;
  // The bits are listed in no particular order, but the opens follow table positions 0, 1, 4, 5
  // and 27.
  ASSERT_EQ(VLIBCFileLock(request, 0), 0);
  EXPECT_EQ(watch.Opened(),
            (std::vector<std::string>{"lock_kestinfo", "lock_pw", "lock_host", "lock_smb", "lock_sftp_currlog"}));
  for (const char *n : {"kestinfo", "pw", "host", "smb", "sftp_currlog"}) EXPECT_FALSE(FreeElsewhere(LockPath(n)));
  // Unlock takes only lock bits, so the flock operation bits are masked off the request.
  EXPECT_EQ(VLIBCFileUnlock(request & ~VLIBC_LOCK_OP_MASK), 0);
  for (const char *n : {"kestinfo", "pw", "host", "smb", "sftp_currlog"}) EXPECT_TRUE(FreeElsewhere(LockPath(n)));
  // Shared locks of two holders live side by side.
  Holder shared(VLIBC_LOCK_NW | LOCK_SH);
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(VLIBCFileLock(VLIBC_LOCK_NW | LOCK_SH | LOCK_NB, 0), 0);
  EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_NW), 0);
}

TEST_F(LockTest, AttemptsFollowTheTimeout) {
  Holder other(VLIBC_LOCK_PW | LOCK_EX);
  ASSERT_TRUE(other.ok());
  struct {
    int timeout;
    int attempts;
  } cases[] = {{0, 1}, {1, 21}, {5, 101}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.timeout);
    OpenWatch watch;
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX | LOCK_NB, c.timeout), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_LOCK);
    // The error records where it was raised as well as its code.
    EXPECT_STREQ(VLIBCErrFileGet(), "file_lock.cpp");
    EXPECT_EQ(watch.Count("lock_pw"), c.attempts);
  }
}

TEST_F(LockTest, WithoutLimitWaitsUntilFree) {
  Holder other(VLIBC_LOCK_PW | LOCK_EX, 300);
  ASSERT_TRUE(other.ok());
  OpenWatch watch;
  // A timeout of -1 retries until the holder exits after about 300 ms, so pw is opened more than
  // once.
  EXPECT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX | LOCK_NB, -1), 0);
  EXPECT_GT(watch.Count("lock_pw"), 1);
  EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_PW), 0);
}

TEST_F(LockTest, WaitingRequestHoldsNothing) {
  Holder other(VLIBC_LOCK_GR | LOCK_EX);
  ASSERT_TRUE(other.ok());
  // One attempt: the first lock is given back.
  EXPECT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | VLIBC_LOCK_GR | LOCK_EX | LOCK_NB, 0), -1);
  EXPECT_EQ(Entry(VLIBC_LOCK_PW)->stream, nullptr);
  EXPECT_EQ(Entry(VLIBC_LOCK_PW)->count, 0);
  EXPECT_TRUE(FreeElsewhere(LockPath("pw")));

  // While a thread waits for both, pw is free between its attempts.
  std::atomic<int> result{99};
  // The waiter thread has its own table, so it must unlock in that thread.
  std::thread waiter([&] {
    result = VLIBCFileLock(VLIBC_LOCK_PW | VLIBC_LOCK_GR | LOCK_EX | LOCK_NB, -1);
    if (result == 0) VLIBCFileUnlock(VLIBC_LOCK_PW | VLIBC_LOCK_GR);
  });
  int free_seen = 0;
  // About 200 ms of samples. At least half of them must find pw free, so between attempts the
  // waiter keeps neither lock while GR is busy.
  for (int i = 0; i < 20; ++i) {
    free_seen += FreeElsewhere(LockPath("pw"));
    ::usleep(10000);
  }
  EXPECT_GE(free_seen, 10);
  EXPECT_EQ(result.load(), 99) << "got a lock that another process holds";
  // Once the other process lets go of GR, the waiting request takes both locks and returns 0.
  other.Stop();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(LockTest, ThreadsExcludeEachOther) {
  ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_PKG | LOCK_EX, 0), 0);
  int in_thread = 0;
  // The new thread's table opens its own file description, so flock conflicts with this thread's
  // hold and LOCK_NB makes it fail at once.
  std::thread([&] { in_thread = VLIBCFileLock(VLIBC_LOCK_PKG | LOCK_EX | LOCK_NB, 0); }).join();
  EXPECT_EQ(in_thread, -1);
  EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_PKG), 0);
}

TEST_F(LockTest, ForkedChildHoldsNothing) {
  // The parent holds pw twice and fstab once.
  ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | VLIBC_LOCK_FSTAB | LOCK_EX, 0), 0);
  ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX, 0), 0);
  // Bits: 1 table not empty, 2 could take a lock the parent holds, 4 unlock
  // in the child released the parent's lock.
  auto child = [] {
    int bits = 0;
    // The child starts with a table that holds nothing. Its lock attempt opens a new description,
    // which conflicts with the parent's, and its unlock must not close what the parent opened.
    for (VLIBC_FILE_LOCK *e = VLIBCFileLockTableGet(); e->id != 0; ++e)
      if (e->stream != nullptr || e->count != 0 || e->op != 0) bits |= 1;
    if (VLIBCFileLock(VLIBC_LOCK_PW | LOCK_EX | LOCK_NB, 0) == 0) bits |= 2;
    VLIBCFileUnlock(VLIBC_LOCK_PW | VLIBC_LOCK_FSTAB);
    if (FreeElsewhere(LockPath("fstab"))) bits |= 4;
    return bits;
  };
  EXPECT_EQ(testutil::InChild(child), 0);
  // The same through the library's own fork, and a runner's child.
  pid_t pid = VLIBCProcFork(0);
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // flock -n exits with 1 when the lock is busy, so 1 shows the run program also found pw held.
  EXPECT_EQ(VLIBCExecl("/usr/bin/flock", 0, "-n", "-x", LockPath("pw").c_str(), "true", static_cast<char *>(nullptr)),
            1);
  // The parent's locks are as they were.
  EXPECT_EQ(Entry(VLIBC_LOCK_PW)->count, 2);
  EXPECT_FALSE(FreeElsewhere(LockPath("pw")));
  EXPECT_FALSE(FreeElsewhere(LockPath("fstab")));
  // This drops pw to 1 and fstab to 0; the next unlock frees pw.
  EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_PW | VLIBC_LOCK_FSTAB), 0);
  EXPECT_EQ(VLIBCFileUnlock(VLIBC_LOCK_PW), 0);
  EXPECT_TRUE(FreeElsewhere(LockPath("pw")));
}

TEST_F(LockTest, TableReleaseForgetsWithoutUnlocking) {
  ASSERT_EQ(VLIBCFileLock(VLIBC_LOCK_SNMP | LOCK_EX, 0), 0);
  // A second descriptor of the same open file keeps the lock alive after the
  // table lets go, as in a child that shares it.
  int dup = ::dup(::fileno(Entry(VLIBC_LOCK_SNMP)->stream));
  // Release empties the entries without a flock unlock. Since closing the dup then frees the file,
  // the table's own descriptor no longer holds it, and the dup alone keeps the lock until then.
  EXPECT_EQ(VLIBCFileLockTableRelease(), 0);
  EXPECT_EQ(Entry(VLIBC_LOCK_SNMP)->stream, nullptr);
  EXPECT_EQ(Entry(VLIBC_LOCK_SNMP)->count, 0);
  EXPECT_FALSE(FreeElsewhere(LockPath("snmp")));
  ::close(dup);
  EXPECT_TRUE(FreeElsewhere(LockPath("snmp")));
}

}  // namespace
