// Power-on schedule, next power-on and front-panel events through the
// kestbios driver (this platform has no second serial port).
#include "kest_external.h"
#include "panel_fake_bios.h"
#include "test_files.h"
#include "updt_reboot.h"

#include <kestcore.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

KestPowerOnSchedule OneEntry(int minute, int hour, int mask, int enabled = 1) {
  KestPowerOnSchedule s;
  // The memset zeroes the unused entries and any padding. That makes the byte-for-byte comparison
  // of the whole struct deterministic.
  std::memset(&s, 0, sizeof(s));
  s.count = 1;
  s.enabled = enabled;
  s.entries[0] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour), static_cast<uint8_t>(mask)};
  return s;
}

void SetZone(const char *tz) {
  setenv("TZ", tz, 1);
  // tzset makes the C library's local-time functions pick up the new TZ value.
  tzset();
}

// Installs the fake and sets UTC before each test. TearDown clears the seam so later tests without
// the fixture see no driver. TZ is not restored on teardown.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeBios::Install();
    SetZone("UTC0");
  }
  void TearDown() override { FakeBios::Remove(); }
};

// The offset is in seconds west, so east zones are negative. For example, 02:30 at -8 h becomes
// 18:30 the day before, and bit 0x01 moves to 0x40. Bit 0x40 moving forward wraps to 0x01, so the
// seven weekday bits form a ring. For +05:30, 00:10 minus 5:30 gives 18:40 on the previous day.
TEST(ScheduleToUtc, ConversionTable) {
  struct {
    long offset;  // seconds west of UTC
    int minute, hour, mask;
    int wantMinute, wantHour, wantMask;
  } cases[] = {
      {-8 * 3600, 30, 2, 0x01, 30, 18, 0x40},      // eight hours east: one day back
      {-8 * 3600, 30, 12, 0x01, 30, 4, 0x01},      // same day
      {5 * 3600, 0, 22, 0x40, 0, 3, 0x01},         // five hours west: one day forward, Saturday to Sunday
      {0, 45, 23, 0x7f, 45, 23, 0x7f},             // UTC unchanged
      {-(5 * 3600 + 1800), 10, 0, 0x02, 40, 18, 0x01},  // +05:30: minute below zero borrows an hour
      {3600 + 1800, 40, 23, 0x04, 10, 1, 0x08},    // -01:30: minute past 59 carries into the next day
  };
  for (const auto &c : cases) {
    KestPowerOnSchedule utc = KESTPowerOnScheduleToUtc(OneEntry(c.minute, c.hour, c.mask), c.offset);
    EXPECT_EQ(utc.entries[0].minute, c.wantMinute) << c.offset << " " << c.hour << ":" << c.minute;
    EXPECT_EQ(utc.entries[0].hour, c.wantHour) << c.offset << " " << c.hour << ":" << c.minute;
    EXPECT_EQ(utc.entries[0].weekdays, c.wantMask) << c.offset << " " << c.hour << ":" << c.minute;
    EXPECT_EQ(utc.count, 1);
    EXPECT_EQ(utc.enabled, 1);
  }
}

// Entries past count come back zeroed rather than copied.
TEST(ScheduleToUtc, UnusedEntriesAreZeroed) {
  KestPowerOnSchedule local = OneEntry(30, 2, 0x01);
  local.entries[5] = {1, 2, 3};  // beyond count
  KestPowerOnSchedule utc = KESTPowerOnScheduleToUtc(local, -8 * 3600);
  EXPECT_EQ(utc.entries[5].minute, 0);
  EXPECT_EQ(utc.entries[5].weekdays, 0);
}

TEST_F(Driver, EnabledScheduleGoesOutInUtcThenEvent5700) {
  // In POSIX TZ syntax "XST-8" means eight hours east with no daylight rule.
  SetZone("XST-8");  // eight hours east, no daylight saving
  KestPowerOnSchedule local = OneEntry(30, 2, 0x01);
  ASSERT_EQ(KESTAutoPowerOnSet(&local), 0);
  ASSERT_EQ(FakeBios::calls.size(), 2u);
  // The fake derives 0x134 = 308 bytes from this code, and the next assert requires that to match
  // sizeof(sent).
  EXPECT_EQ(FakeBios::calls[0].request, 0xc1344b13ul);
  KestPowerOnSchedule sent;
  ASSERT_EQ(FakeBios::calls[0].bytes.size(), sizeof(sent));
  std::memcpy(&sent, FakeBios::calls[0].bytes.data(), sizeof(sent));
  EXPECT_EQ(sent.entries[0].hour, 18);
  EXPECT_EQ(sent.entries[0].minute, 30);
  EXPECT_EQ(sent.entries[0].weekdays, 0x40);
  EXPECT_EQ(FakeBios::calls[1].request, 0xc0904b01ul);
  KestBiosEvent ev;
  std::memcpy(&ev, FakeBios::calls[1].bytes.data(), sizeof(ev));
  // The enabled case is followed by event 0x5700, with zero length and all 128 data bytes zero.
  EXPECT_EQ(ev.event, 0x5700);
  EXPECT_EQ(ev.length, 0);
  EXPECT_EQ(std::string(ev.data, sizeof(ev.data)), std::string(128, '\0'));
}

TEST_F(Driver, DaylightSavingAddsAnHour) {
  // Daylight saving in force all year: nine hours east in effect.
  SetZone("XST-8XDT-9,J1/0,J365/25");
  KestPowerOnSchedule local = OneEntry(30, 2, 0x01);
  ASSERT_EQ(KESTAutoPowerOnSet(&local), 0);
  KestPowerOnSchedule sent;
  std::memcpy(&sent, FakeBios::calls.at(0).bytes.data(), sizeof(sent));
  EXPECT_EQ(sent.entries[0].hour, 17);
  EXPECT_EQ(sent.entries[0].weekdays, 0x40);
}

TEST_F(Driver, DisabledSchedulePassesUnchangedAndSends5701) {
  SetZone("XST-8");
  KestPowerOnSchedule local = OneEntry(30, 2, 0x01, 0);
  // count 3 with only one entry filled: a disabled schedule is sent byte for byte unconverted,
  // including the zeroed entries 1 and 2.
  local.count = 3;
  ASSERT_EQ(KESTAutoPowerOnSet(&local), 0);
  ASSERT_EQ(FakeBios::calls.size(), 2u);
  EXPECT_EQ(FakeBios::calls[0].bytes, std::string(reinterpret_cast<const char *>(&local), sizeof(local)));
  KestBiosEvent ev;
  std::memcpy(&ev, FakeBios::calls[1].bytes.data(), sizeof(ev));
  EXPECT_EQ(ev.event, 0x5701);
}

TEST_F(Driver, FailuresOfTheDriver) {
  KestPowerOnSchedule local = OneEntry(0, 0, 0x7f);
  // A null schedule fails with a bad-parameter error and its source name before the driver is ever
  // opened.
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(KESTAutoPowerOnSet(nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_STREQ(VLIBCErrFileGet(), "external/external_auto_power_on_hw_set");
  EXPECT_EQ(FakeBios::opens, 0);

  FakeBios::requestResult = -1;
  EXPECT_EQ(KESTAutoPowerOnSet(&local), -1);
  // A failed schedule request stops the call, so exactly one request was made and no event
  // followed.
  EXPECT_EQ(FakeBios::calls.size(), 1u) << "no front-panel event after a failed request";

  FakeBios::openFails = true;
  EXPECT_EQ(KESTAutoPowerOnSet(&local), -1);
}

// With the seam cleared, both entry points must return -1, which relies on no kestbios device
// being present where the tests run.
TEST(RealDevice, MissingKestbiosFails) {
  KESTBiosDriverSet(nullptr);
  KestPowerOnSchedule local = OneEntry(0, 0, 0x7f);
  EXPECT_EQ(KESTAutoPowerOnSet(&local), -1);
  EXPECT_EQ(KESTFrontPanelEventSend(0x5700, 0, nullptr), -1);
}

TEST_F(Driver, EventRecords) {
  EXPECT_EQ(KESTFrontPanelEventSend(0x5700, 0, nullptr), 0);
  ASSERT_EQ(FakeBios::calls.size(), 1u);
  EXPECT_EQ(FakeBios::calls[0].request, 0xc0904b01ul);
  // The event record size comes from the request code (0x90 = 144).
  EXPECT_EQ(FakeBios::calls[0].bytes.size(), 144u);

  std::string longData(200, 'x');
  EXPECT_EQ(KESTFrontPanelEventSend(0x5205, 200, longData.c_str()), 0);
  KestBiosEvent ev;
  std::memcpy(&ev, FakeBios::calls[1].bytes.data(), sizeof(ev));
  EXPECT_EQ(ev.event, 0x5205);
  EXPECT_EQ(ev.length, 200);
  // The length field keeps the caller's 200, but the data holds only 127 characters plus a
  // terminator, so std::string stops there.
  EXPECT_EQ(std::string(ev.data), std::string(127, 'x'));

  FakeBios::requestResult = 7;
  // The value returned is the request's own result, 7 here, not a fixed success code.
  EXPECT_EQ(KESTFrontPanelEventSend(0x5400, 0, nullptr), 7) << "the request's own result";
}

TEST_F(Driver, NothingIsOpenedForBadOrEmptyEvents) {
  // Null data with a positive length fails, a negative length returns 0, and neither opens the
  // driver.
  EXPECT_EQ(KESTFrontPanelEventSend(0x5700, 5, nullptr), -1);
  EXPECT_EQ(KESTFrontPanelEventSend(0x5700, -1, "x"), 0);
  EXPECT_EQ(FakeBios::opens, 0);
}

// The lead is added to the minute, plus one more minute when the seconds are 30 or above. For
// example, 10:15:40 with lead 2 gives 10:18, 10:15:29 gives 10:17, and 23:59:10 wraps to 00:01.
TEST(NextPowerOnTime, Table) {
  struct {
    int second, minute, hour, lead, wantMinute, wantHour;
  } cases[] = {
      {40, 15, 10, 2, 18, 10}, {10, 59, 23, 2, 1, 0}, {29, 15, 10, 2, 17, 10},
      {30, 58, 10, 2, 1, 11},  {40, 15, 10, 1, 17, 10}, {0, 59, 23, 1, 0, 0},
  };
  for (const auto &c : cases) {
    int m = -1, h = -1;
    UPDTNextPowerOnTime(c.second, c.minute, c.hour, c.lead, &m, &h);
    EXPECT_EQ(m, c.wantMinute) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(h, c.wantHour) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

// Network install: no /initrd, the time comes from the driver.
TEST_F(Driver, NetworkInstallTakesTheDriversClockWithLeadOne) {
  // Removing /initrd selects the network-install path, and the mkdir afterwards puts it back for
  // the other tests.
  rmdir("/initrd");
  FakeBios::now.second = 40;
  FakeBios::now.minute = 15;
  FakeBios::now.hour = 10;
  EXPECT_EQ(UPDTNextPowerOnSet(), 0);
  mkdir("/initrd", 0755);
  ASSERT_GE(FakeBios::calls.size(), 2u);
  // The first request reads the clock (7 bytes by the fake's formula), and the fake fills it from
  // now. 10:15:40 with lead 1 gives 10:17 on all seven days (0x7f). Under UTC0 there is no zone
  // shift.
  EXPECT_EQ(FakeBios::calls[0].request, 0xc0074b05ul);
  KestPowerOnSchedule sent;
  std::memcpy(&sent, FakeBios::calls[1].bytes.data(), sizeof(sent));
  EXPECT_EQ(sent.count, 1);
  EXPECT_EQ(sent.enabled, 1);
  EXPECT_EQ(sent.entries[0].minute, 17);
  EXPECT_EQ(sent.entries[0].hour, 10);
  EXPECT_EQ(sent.entries[0].weekdays, 0x7f);
}

TEST_F(Driver, NetworkInstallClockFailures) {
  rmdir("/initrd");
  // Both a failing clock request and a failing open make the whole call return -1.
  FakeBios::requestResult = -1;
  EXPECT_EQ(UPDTNextPowerOnSet(), -1);
  FakeBios::openFails = true;
  EXPECT_EQ(UPDTNextPowerOnSet(), -1);
  mkdir("/initrd", 0755);
}

TEST_F(Driver, InstalledSystemUsesLocalClockWithLeadTwo) {
  // With /initrd present the local clock is used with lead 2. The expected time is computed for
  // both the before and after timestamps, because the clock may tick during the call, and a match
  // with either passes.
  time_t before = time(nullptr);
  ASSERT_EQ(UPDTNextPowerOnSet(), 0);
  time_t after = time(nullptr);
  KestPowerOnSchedule sent;
  ASSERT_EQ(FakeBios::calls.at(0).request, 0xc1344b13ul);
  std::memcpy(&sent, FakeBios::calls[0].bytes.data(), sizeof(sent));
  bool matched = false;
  for (time_t t : {before, after}) {
    struct tm lt;
    localtime_r(&t, &lt);
    int m, h;
    UPDTNextPowerOnTime(lt.tm_sec, lt.tm_min, lt.tm_hour, 2, &m, &h);
    matched |= sent.entries[0].minute == m && sent.entries[0].hour == h;
  }
  EXPECT_TRUE(matched);
}

using testutil::Slurp;

TEST_F(Driver, DaemonThatDoesNotStopIsKilledAfterFiveWaits) {
  pid_t daemon = fork();
  // The child ignores SIGTERM and waits forever, so only SIGKILL can end it.
  if (daemon == 0) {
    signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  mkdir("/var/run", 0755);
  { std::ofstream("/var/run/dadez.pid") << daemon << "\n"; }
  time_t start = time(nullptr);
  EXPECT_EQ(UPDTNextPowerOnSet(), 0);
  EXPECT_GE(time(nullptr) - start, 7);  // five waits of one second, then three more
  int status = 0;
  // waitpid reaps the child and must report death by SIGKILL.
  ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::string log = Slurp("/sim/out/syslog");
  for (int left = 5; left >= 1; --left)
    EXPECT_NE(log.find("Waiting for dadez terminatation --- " + std::to_string(left)), std::string::npos) << left;
  EXPECT_NE(log.find("Send SIGKILL to Dadez"), std::string::npos);
  unlink("/var/run/dadez.pid");
}

}  // namespace
