// Platform facts, their caches and marker files, and the serial line set-up.
#include "sim_syslog.h"

#include <kestcore.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

namespace {

// Unlinks first, so a link or another user's file left at the name is replaced by a new file of
// the caller instead of being written through or keeping its owner and mode. The temporary stream
// writes the bytes unchanged and closes at the end of the statement.
void Put(const std::string &path, const std::string &content) {
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << content;
}

// Replaces the defaults settings file that the fact queries read.
void Defaults(const std::string &content) { Put("/etc.defaults/kestinfo.conf", content); }

// Removes all four marker names, so the next query finds no recorded answer. unlink leaves folders
// in place, which is why the markers test also calls rmdir.
void ClearMarkers() {
  for (const char *m : {"/tmp/.dualhead", "/tmp/.not.dualhead", "/tmp/.systemdr.running", "/tmp/.systemdr.not.running"})
    unlink(m);
}

// Uses lstat, so a symlink counts as present even when its target is missing, and it is never
// followed.
bool Exists(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// Runs fn in a fresh process (the facts cache per process) and returns what it
// returned (0-255), or -1 when the child did not end normally.
int InChild(const std::function<int()> &fn) {
  // Flushes every stdio stream first, so text buffered before the fork is not written twice, once
  // by each process.
  fflush(nullptr);
  pid_t pid = fork();
  // The child ends with _exit, which skips the exit handlers and stream flushing it inherited. Its
  // status keeps only the low eight bits of fn's result.
  if (pid == 0) _exit(fn());
  int status = 0;
  // A failed wait and a child ended by a signal both read as -1, a value no caller expects.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The rows pin the parsing. The value compares without regard to case, and quotes and spaces
// around key and value are dropped. Only the first line of a key counts, the key keeps its case,
// and a leading # hides the line. A value longer than yes fails, and so does an empty one.
TEST(ConfDefaultKeyIsYes, TableOfValues) {
  struct {
    const char *file;  // nullptr: no settings file
    const char *key;
    int yes;
  } cases[] = {
      {"k=yes\n", "k", 1},
      {"k=YES\n", "k", 1},
      {"k=\"Yes\"\n", "k", 1},
      {"k = yes \n", "k", 1},
      {"k=yes\nk=no\n", "k", 1},  // the first occurrence counts
      {"k=no\nk=yes\n", "k", 0},
      {"k=no\n", "k", 0},
      {"k=yess\n", "k", 0},
      {"k=yesyes\n", "k", 0},  // too long for the lookup
      {"k=\n", "k", 0},
      {"K=yes\n", "k", 0},
      {"#k=yes\n", "k", 0},
      {"other=yes\n", "k", 0},
      {nullptr, "k", 0},
  };
  // All rows run in this one process with a different file each time. Their passing answers show
  // that this query reads the file on every call instead of caching it.
  for (auto &c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    if (c.file) {
      Defaults(c.file);
    } else {
      unlink("/etc.defaults/kestinfo.conf");
    }
    EXPECT_EQ(VLIBCConfDefaultKeyIsYes(c.key), c.yes);
  }
  Defaults("k=yes\n");
  // A null key answers 0 even though the file holds a matching line.
  EXPECT_EQ(VLIBCConfDefaultKeyIsYes(nullptr), 0);
}

// The facts cached in process memory: value on the first call, unchanged
// after the file changes.
TEST(CachedFacts, FirstQueryOfTheProcessDecides) {
  // The facts parse differently. Usb cradle takes yes in any case but not yesno, raid takes YES,
  // uart2 takes only the exact lower-case yes, and NVMe takes any case.
  struct {
    const char *name;
    int (*fact)();
    const char *key;
    const char *value;
    int expect;
  } cases[] = {
      {"usb cradle", VLIBCConfIsUsbCradle, "usbcradle", "yes", 1},
      {"usb cradle, upper case", VLIBCConfIsUsbCradle, "usbcradle", "YES", 1},
      {"usb cradle, five characters", VLIBCConfIsUsbCradle, "usbcradle", "yesno", 0},
      {"raid", VLIBCConfSupportRaid, "supportraid", "YES", 1},
      {"raid, no", VLIBCConfSupportRaid, "supportraid", "no", 0},
      {"uart2, exact", VLIBCConfSupportUart2, "supportuart2", "yes", 1},
      {"uart2, upper case", VLIBCConfSupportUart2, "supportuart2", "YES", 0},
      {"uart2, mixed case", VLIBCConfSupportUart2, "supportuart2", "Yes", 0},
      {"uart2, long value", VLIBCConfSupportUart2, "supportuart2", "yes please", 0},
      {"nvme", VLIBCSupportNVMe, VLIBC_KEY_SUPPORT_NVME, "yes", 1},
      {"nvme, any case", VLIBCSupportNVMe, VLIBC_KEY_SUPPORT_NVME, "yEs", 1},
      {"nvme, no", VLIBCSupportNVMe, VLIBC_KEY_SUPPORT_NVME, "no", 0},
      {"m2 all devices", VLIBCSupportM2AllDev, VLIBC_KEY_SUPPORT_M2_ALL_DEV, "yes", 1},
      {"m2 all devices, no", VLIBCSupportM2AllDev, VLIBC_KEY_SUPPORT_M2_ALL_DEV, "no", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row writes its key with a quoted value, then asks in a fresh child, so no answer cached
    // by an earlier row counts.
    Defaults(std::string(c.key) + "=\"" + c.value + "\"\n");
    // The child asks, flips the file to the opposite answer and asks again. Bit 0 holds the first
    // answer and bit 1 the second, so 3 or 0 mean the first answer was kept. A 1 or 2 would mean
    // the second call read the file again.
    int result = InChild([&] {
      int first = c.fact() != 0;
      // Flip the file: a later query of this process still answers the same.
      Defaults(std::string(c.key) + "=\"" + (first ? "no" : "yes") + "\"\n");
      int second = c.fact() != 0;
      return first | (second << 1);
    });
    EXPECT_EQ(result, c.expect ? 3 : 0);
  }
  // A missing file is "no" for every fact.
  unlink("/etc.defaults/kestinfo.conf");
  EXPECT_EQ(InChild([] {
              // All five facts are asked in one child with no file. The != 0 turns any nonzero
              // NVMe or M2 answer into 1, so the sum is 0 only if every fact says no.
              return VLIBCConfIsUsbCradle() + VLIBCConfSupportRaid() + VLIBCConfSupportUart2() +
                     (VLIBCSupportNVMe() != 0) + (VLIBCSupportM2AllDev() != 0);
            }),
            0);
}

// Each query runs in a fresh child, so only the marker files under /tmp carry an answer from one
// process to the next. Where a marker exists, it wins over the settings file.
TEST(DualHead, MarkerRecordsTheAnswerForLaterProcesses) {
  ClearMarkers();
  Defaults("support_dual_head=\"YeS\"\n");
  EXPECT_EQ(InChild([] { return VLIBCConfSupportDualHead(); }), 1);
  EXPECT_TRUE(Exists("/tmp/.dualhead"));
  EXPECT_FALSE(Exists("/tmp/.not.dualhead"));
  Defaults("support_dual_head=\"no\"\n");
  EXPECT_EQ(InChild([] { return VLIBCConfSupportDualHead(); }), 1) << "the marker answers";

  ClearMarkers();
  EXPECT_EQ(InChild([] { return VLIBCConfSupportDualHead(); }), 0);
  EXPECT_TRUE(Exists("/tmp/.not.dualhead"));
  EXPECT_FALSE(Exists("/tmp/.dualhead"));
  Defaults("support_dual_head=yes\n");
  EXPECT_EQ(InChild([] { return VLIBCConfSupportDualHead(); }), 0);

  // Both markers: the yes marker is tested first.
  Put("/tmp/.dualhead", "");
  EXPECT_EQ(InChild([] { return VLIBCConfSupportDualHead(); }), 1);

  // Missing key: no.
  ClearMarkers();
  Defaults("other=yes\n");
  EXPECT_EQ(InChild([] { return VLIBCConfSupportDualHead(); }), 0);
  EXPECT_TRUE(Exists("/tmp/.not.dualhead"));
}

// Within one process the first answer is kept in memory. After the markers are replaced by a no
// marker, the second call still answers 1, which gives 11; a result of 10 would mean the marker
// was read again.
TEST(DualHead, CachedInTheProcess) {
  ClearMarkers();
  Defaults("support_dual_head=yes\n");
  EXPECT_EQ(InChild([] {
              int first = VLIBCConfSupportDualHead();
              ClearMarkers();
              Put("/tmp/.not.dualhead", "");
              return first * 10 + VLIBCConfSupportDualHead();
            }),
            11);
}

// Every query here runs in this process, yet clearing the markers changes the answer. So this fact
// is kept only in markers and is looked up again on every call.
TEST(SystemDR, MarkersButNoMemoryCache) {
  ClearMarkers();
  Put("/etc/kestinfo.conf", "runsystemdr=\"YES\"\n");
  Defaults("runsystemdr=no\n");  // the current settings decide, not the defaults
  EXPECT_EQ(VLIBCConfSystemDRRunning(), 1);
  EXPECT_TRUE(Exists("/tmp/.systemdr.running"));
  Put("/etc/kestinfo.conf", "runsystemdr=no\n");
  EXPECT_EQ(VLIBCConfSystemDRRunning(), 1) << "the marker answers";
  ClearMarkers();
  EXPECT_EQ(VLIBCConfSystemDRRunning(), 0) << "asked again in the same process";
  EXPECT_TRUE(Exists("/tmp/.systemdr.not.running"));
  Put("/tmp/.systemdr.running", "");
  EXPECT_EQ(VLIBCConfSystemDRRunning(), 1) << "both markers: yes first";
  ClearMarkers();
  unlink("/etc/kestinfo.conf");
  EXPECT_EQ(VLIBCConfSystemDRRunning(), 0);
}

// The symlink at the no marker points at a name that was just removed. Creating the marker by
// following the link would make /etc/victim appear, so it must stay absent.
TEST(Markers, PlantedLinkIsNeverWrittenThrough) {
  ClearMarkers();
  unlink("/etc/victim");
  ASSERT_EQ(symlink("/etc/victim", "/tmp/.systemdr.not.running"), 0);
  Put("/etc/kestinfo.conf", "runsystemdr=no\n");
  // The link is no marker (the settings decide); nothing is created through it.
  EXPECT_EQ(VLIBCConfSystemDRRunning(), 0);
  EXPECT_FALSE(Exists("/etc/victim"));
  ClearMarkers();
}

// What another user (or a careless root) leaves at a marker's name decides
// no fact, for root or anybody else: the settings file does. Each row plants
// one thing at the "yes" marker while the settings say no, and at the "no"
// marker while they say yes.
TEST(Markers, OnlyRootsOrTheCallersOwnMarkerCounts) {
  struct Plant {
    const char *what;
    std::function<void(const char *)> make;
  } plants[] = {
      {"another user's file", [](const char *p) { Put(p, ""); (void)chown(p, 1000, 1000); chmod(p, 0644); }},
      {"root's file others may write", [](const char *p) { Put(p, ""); chmod(p, 0666); }},
      {"root's file with a second link",
       [](const char *p) {
         // Creates root's file and gives it a second hard link named with .link, so its link count
         // is two. The cleanup after the loop removes these names.
         Put(p, "");
         std::string second = std::string(p) + ".link";
         unlink(second.c_str());
         (void)link(p, second.c_str());
       }},
      {"a link to root's file",
       [](const char *p) {
         Put("/etc/marker.target", "");
         (void)symlink("/etc/marker.target", p);
       }},
      {"a FIFO", [](const char *p) { (void)mkfifo(p, 0644); }},
      {"a folder", [](const char *p) { (void)mkdir(p, 0755); }},
  };
  // For each plant and each truth, the plant sits at the marker that would give the wrong answer
  // while the settings file gives the right one. Every query must return the truth.
  for (const Plant &pl : plants) {
    for (int truth : {0, 1}) {
      ClearMarkers();
      rmdir("/tmp/.dualhead"), rmdir("/tmp/.not.dualhead"), rmdir("/tmp/.systemdr.running"),
          rmdir("/tmp/.systemdr.not.running");
      const char *dual = truth ? "/tmp/.not.dualhead" : "/tmp/.dualhead";
      const char *dr = truth ? "/tmp/.systemdr.not.running" : "/tmp/.systemdr.running";
      pl.make(dual);
      pl.make(dr);
      Defaults(truth ? "support_dual_head=yes\n" : "support_dual_head=no\n");
      Put("/etc/kestinfo.conf", truth ? "runsystemdr=yes\n" : "runsystemdr=no\n");
      EXPECT_EQ(InChild([] { return VLIBCConfSupportDualHead(); }), truth) << pl.what;
      EXPECT_EQ(InChild([] { return VLIBCConfSystemDRRunning(); }), truth) << pl.what;
      // Asked as another user as well (the library has callers of any id).
      EXPECT_EQ(InChild([] { return setresuid(2000, 2000, 2000) == 0 ? VLIBCConfSystemDRRunning() : 9; }), truth)
          << pl.what;
    }
  }
  ClearMarkers();
  rmdir("/tmp/.dualhead"), rmdir("/tmp/.not.dualhead"), rmdir("/tmp/.systemdr.running"),
      rmdir("/tmp/.systemdr.not.running");
  for (const char *m : {"/tmp/.dualhead", "/tmp/.not.dualhead", "/tmp/.systemdr.running", "/tmp/.systemdr.not.running"})
    unlink((std::string(m) + ".link").c_str());
  unlink("/etc/marker.target");

  // A caller of another user records the fact for itself, and its marker
  // answers for its own later calls, but not for root.
  Put("/etc/kestinfo.conf", "runsystemdr=yes\n");
  chmod("/tmp", 01777);
  EXPECT_EQ(InChild([] { return setresuid(1000, 1000, 1000) == 0 ? VLIBCConfSystemDRRunning() : 9; }), 1);
  struct stat st;
  ASSERT_EQ(lstat("/tmp/.systemdr.running", &st), 0);
  EXPECT_EQ(st.st_uid, 1000u);
  Put("/etc/kestinfo.conf", "runsystemdr=no\n");
  EXPECT_EQ(InChild([] { return setresuid(1000, 1000, 1000) == 0 ? VLIBCConfSystemDRRunning() : 9; }), 1)
      << "its own marker answers";
  // The marker is owned by 1000, so root in a fresh child passes it over and the settings, which
  // now say no, decide.
  EXPECT_EQ(InChild([] { return VLIBCConfSystemDRRunning(); }), 0) << "root does not take it";
  ClearMarkers();
}

// A read-only tmpfs mounted over /tmp hides any markers and makes every marker creation fail. Each
// query must still answer from the settings and log its failure exactly once.
TEST(Markers, FailedCreationIsLoggedAndTheAnswerStands) {
  ClearMarkers();
  Defaults("support_dual_head=yes\n");
  Put("/etc/kestinfo.conf", "runsystemdr=yes\n");
  ASSERT_EQ(mount("kest-ro", "/tmp", "tmpfs", MS_RDONLY, nullptr), 0);
  simlog::Capture log;
  // Dual head is asked in a child because a process keeps that answer in memory. System DR keeps
  // none, so it is asked here, and the dual head line from the child is still counted in this
  // capture.
  int dual = InChild([] { return VLIBCConfSupportDualHead(); });
  int dr = VLIBCConfSystemDRRunning();
  auto lines = log.Lines();
  // Unmounts right after copying the lines and before any check, so later tests get their /tmp
  // back.
  umount("/tmp");
  EXPECT_EQ(dual, 1);
  EXPECT_EQ(dr, 1);
  std::regex dualLine("^conf_support_dual_head:\\d+ Failed to touch '/tmp/\\.dualhead'$");
  std::regex drLine("^conf_system_dr_running:\\d+ Failed to touch '/tmp/\\.systemdr\\.running'$");
  int seenDual = 0, seenDr = 0;
  for (auto &l : lines) {
    seenDual += std::regex_match(l, dualLine);
    seenDr += std::regex_match(l, drLine);
  }
  EXPECT_EQ(seenDual, 1);
  EXPECT_EQ(seenDr, 1);
}

// A descriptor of -1 is refused with -1, and a pipe is accepted with 0 although it is no terminal.
// A pty slave must end at 9600 baud with eight data bits, no parity, one stop bit and no hardware
// flow control.
TEST(UartSetup, RawNineSixHundredEightNOne) {
  EXPECT_EQ(VLIBCUartSetup(-1), -1);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(VLIBCUartSetup(p[0]), 0) << "not a terminal: nothing reported";
  close(p[0]);
  close(p[1]);

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(tty, &before), 0);
  before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  before.c_lflag |= ECHO | ICANON | ISIG;
  before.c_iflag |= ICRNL | IXON;
  before.c_oflag |= OPOST | ONLCR;
  cfsetispeed(&before, B38400);
  cfsetospeed(&before, B38400);
  ASSERT_EQ(tcsetattr(tty, TCSANOW, &before), 0);
  // Reads the settings back, so before holds what the driver accepted; the iflag and oflag
  // comparisons need that.
  ASSERT_EQ(tcgetattr(tty, &before), 0);

  EXPECT_EQ(VLIBCUartSetup(tty), 0);
  struct termios after;
  ASSERT_EQ(tcgetattr(tty, &after), 0);
  EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(after.c_lflag, 0u);
  // Input and output modes must stay exactly as they were; only the control and local modes and
  // the speeds change.
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(tty);
  close(master);
}

}  // namespace
