// Front-panel events on the second serial port: a pseudo-terminal is bound
// at /dev/ttyS1 and the bytes are read from its other side.
#include "kest_external.h"
#include "panel_fake_bios.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

// Each test opens a new pseudo-terminal pair and bind-mounts the slave over `/dev/ttyS1`. Whatever
// the code under test writes to that path can then be read back from `master_`. `FakeBios` counts
// any use of the driver.
class Serial : public ::testing::Test {
 protected:
  // Runs once for the suite. It marks the platform as having the second UART, and the tests rely
  // on that to reach the serial path.
  static void SetUpTestSuite() {
    mkdir("/etc.defaults", 0755);
    std::ofstream("/etc.defaults/kestinfo.conf") << "supportuart2=\"yes\"\n";
  }

  void SetUp() override {
    // `grantpt` and `unlockpt` must succeed before the slave named by `ptsname` can be opened.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    std::string slave = ptsname(master_);
    // Keep the slave open so that bytes stay readable after the sender closes.
    slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    { std::ofstream("/dev/ttyS1"); }
    // A bind mount needs an existing target, which is why an empty `/dev/ttyS1` file was created
    // just above.
    ASSERT_EQ(mount(slave.c_str(), "/dev/ttyS1", nullptr, MS_BIND, nullptr), 0);
    FakeBios::Install();
  }

  void TearDown() override {
    // The mount is undone before the unlink, because a path with a mount on it cannot be removed.
    umount("/dev/ttyS1");
    unlink("/dev/ttyS1");
    close(slave_);
    close(master_);
    FakeBios::Remove();
  }

  // Everything the controller side has received so far.
  std::string Received() {
    // Collects bytes until nothing arrives for 200 ms, so every call takes at least that long. A
    // read of 0 or less also stops the loop.
    std::string got;
    struct pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
      char buf[64];
      ssize_t n = read(master_, buf, sizeof(buf));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // -1 marks a descriptor that is not open.
  int master_ = -1;
  int slave_ = -1;
};

// Some different codes give the same bytes; for example, `0x0801` and `0x1099` both give "8". An
// unknown code such as `0x1234` gives one NUL byte. `0x15205` gives the same bytes as `0x5205`.
TEST_F(Serial, EventBytes) {
  struct {
    int event;
    std::string bytes;
  } cases[] = {
      {0x5205, "LA1"},           {0x5207, "LA3"}, {0x5700, "s"}, {0x5701, "r"}, {0x5101, "@"},
      {0x0801, "8"},             {0x1099, "8"},   {0x0900, ";"}, {0x11ff, ";"},
      {0x1234, std::string(1, '\0')},             {0x15205, "LA1"},  // only the low 16 bits count
  };
  for (const auto &c : cases) {
    EXPECT_EQ(KESTFrontPanelEventSend(c.event, 0, nullptr), 0) << std::hex << c.event;
    EXPECT_EQ(Received(), c.bytes) << std::hex << c.event;
  }
  EXPECT_EQ(FakeBios::opens, 0) << "the serial platform never uses the driver";
}

TEST_F(Serial, DataIsNotSentOnTheSerialPath) {
  // Four bytes of data are passed, but only the byte for the event itself reaches the port.
  EXPECT_EQ(KESTFrontPanelEventSend(0x5400, 4, "data"), 0);
  EXPECT_EQ(Received(), "1");
}

// The time is measured around the send call alone. This shows the pause happens inside it: at
// least 1200 ms for `0x5301` and at least 600 ms for `0x5302`.
TEST_F(Serial, PausedEvents) {
  struct {
    int event;
    const char *bytes;
    int minMs;
  } cases[] = {{0x5301, "3", 1200}, {0x5302, "2", 600}};
  for (const auto &c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTFrontPanelEventSend(c.event, 0, nullptr), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, c.minMs);
    EXPECT_EQ(Received(), c.bytes);
  }
}

TEST_F(Serial, LengthRules) {
  // A length of 5 with no data pointer is refused. A negative length returns success but writes
  // nothing.
  EXPECT_EQ(KESTFrontPanelEventSend(0x5700, 5, nullptr), -1);
  EXPECT_EQ(KESTFrontPanelEventSend(0x5700, -1, "x"), 0);
  EXPECT_EQ(Received(), "") << "nothing is sent for a negative length";
}

TEST_F(Serial, MissingPortFails) {
  umount("/dev/ttyS1");
  unlink("/dev/ttyS1");
  // With no `/dev/ttyS1`, opening the port fails and the send returns -1.
  EXPECT_EQ(KESTFrontPanelEventSend(0x5700, 0, nullptr), -1);
  std::ofstream("/dev/ttyS1");  // for TearDown's umount/unlink to find something
}

}  // namespace
