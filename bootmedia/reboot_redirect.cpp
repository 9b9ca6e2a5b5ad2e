// Lets the updater stand in for /sbin/reboot: when started as reboot it schedules a power-on one
// or two minutes ahead and powers off. The install renames reboot to reboot.bak and copies the
// updater of the current directory in its place; where /initrd exists it also replaces poweroff
// and halt with copies of the backup. The restore runs the other way and makes poweroff and halt
// symbolic links again. Scheduling first stops the dadez daemon, then reads the clock from local
// time or from the BIOS.
#define KEST_UNIT "updater_reboot"
// Power-off and reboot redirection.
#include "updt_log.h"
#include "updt_path.h"
#include "updt_exec.h"
#include "updt_reboot.h"

#include "kest_external.h"

#include <kestcore.h>

#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char kReboot[] = "/sbin/reboot";
constexpr const char kPoweroff[] = "/sbin/poweroff";
constexpr const char kHalt[] = "/sbin/halt";
constexpr const char kDaemonPidFile[] = "/var/run/dadez.pid";
constexpr const char kInitrd[] = "/initrd";


// nanosleep leaves the time still to sleep in ts, so after an interruption the loop sleeps only
// the rest.
void SleepSeconds(unsigned s) {
  struct timespec ts = {static_cast<time_t>(s), 0};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Without a pid file nothing is done; otherwise dadez gets five one-second checks to exit, then
// SIGKILL and three seconds.
void StopDaemon() {
  int pid = VLIBCPidFileRead(kDaemonPidFile);
  if (pid <= 0) return;
  for (int left = 5; left > 0; --left) {
    if (!VLIBCProcAlive(pid)) return;
    UPDT_LOG("Waiting for dadez terminatation --- %d", left);
    SleepSeconds(1);
  }
  if (VLIBCProcAlive(pid)) {
    UPDT_LOG("Send SIGKILL to Dadez");
    kill(pid, SIGKILL);
    SleepSeconds(3);
  }
}

}  // namespace

// Example: second 45, minute 58, hour 23, lead 2 gives minute 61, so minute 1 and hour 24, which
// wraps to 0.
void UPDTNextPowerOnTime(int second, int minute, int hour, int lead, int *outMinute, int *outHour) {
  minute += lead;
  if (second > 29) minute += 1;
  if (minute > 59) {
    minute -= 60;
    hour += 1;
  }
  // With the leads of 1 and 2 passed here the minute stays below 120, so a single carry into the
  // hour is enough.
  if (hour > 23) hour -= 24;
  *outMinute = minute;
  *outHour = hour;
}

int UPDTNextPowerOnSet(void) {
  StopDaemon();
  int second, minute, hour, lead;
  // When /initrd exists the system's local time is used with a two-minute lead; otherwise the BIOS
  // clock is read with a one-minute lead.
  if (UPDTExistsNoFollow(kInitrd)) {
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    second = lt.tm_sec;
    minute = lt.tm_min;
    hour = lt.tm_hour;
    lead = 2;
  } else {
    KestBiosHandle bios;
    if (!bios.ok()) {
      UPDT_LOG("Failed to get device.");
      return -1;
    }
    KestBiosTime t;
    std::memset(&t, 0, sizeof(t));
    if (bios.request(KESTBIOS_REQ_TIME, &t) < 0) {
      UPDT_LOG("Failed to get current time.");
      return -1;
    }
    second = t.second;
    minute = t.minute;
    hour = t.hour;
    lead = 1;
  }
  KestPowerOnSchedule sched;
  std::memset(&sched, 0, sizeof(sched));
  sched.count = 1;
  sched.enabled = 1;
  int m = 0, h = 0;
  UPDTNextPowerOnTime(second, minute, hour, lead, &m, &h);
  sched.entries[0].minute = static_cast<uint8_t>(m);
  sched.entries[0].hour = static_cast<uint8_t>(h);
  sched.entries[0].weekdays = 0x7f;
  if (KESTAutoPowerOnSet(&sched) != 0) {
    UPDT_LOG("Failed to set next power-on. please do it manually.");
    return -1;
  }
  return 0;
}

int UPDTRebootRedirectInstall(void) {
  char backup[128];
  // The backup is /sbin/reboot.bak; Restore builds the same name.
  std::snprintf(backup, sizeof(backup), "%s.bak", kReboot);
  if (rename(kReboot, backup) != 0) {
    UPDT_LOG("failed to backup reboot binary.");
    return -1;
  }
  // Both originals are removed before the original reboot binary, now the backup, is copied over
  // them with cp -af.
  if (UPDTExistsNoFollow(kInitrd)) {
    if (unlink(kPoweroff) != 0) {
      UPDT_LOG("failed to remove original poweroff.");
      return -1;
    }
    if (unlink(kHalt) != 0) {
      UPDT_LOG("failed to remove original halt.");
      return -1;
    }
    int rc = UPDTRunSimple("/bin/cp", "-af", backup, kPoweroff, nullptr);
    if (rc != 0) {
      UPDT_LOG("failed to create new poweroff.");
      return rc;
    }
    rc = UPDTRunSimple("/bin/cp", "-af", backup, kHalt, nullptr);
    if (rc != 0) {
      UPDT_LOG("failed to create new halt.");
      return rc;
    }
  }
  // The updater program of the current directory (the update patch). The
  // copy runs in "/", so the name is made absolute first.
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    UPDT_LOG("failed to create new reboot.");
    return -1;
  }
  std::string source = std::string(cwd) + "/updater";
  int rc = UPDTRunSimple("/bin/cp", "-af", source.c_str(), kReboot, nullptr);
  if (rc != 0) {
    UPDT_LOG("failed to create new reboot.");
    return rc;
  }
  return 0;
}

int UPDTRebootRedirectRestore(void) {
  char backup[128];
  std::snprintf(backup, sizeof(backup), "%s.bak", kReboot);
  // The backup is checked first, so /sbin/reboot is never removed when there is nothing to rename
  // into its place.
  if (!UPDTExistsNoFollow(backup)) {
    UPDT_LOG("backup file does not exist.");
    return -1;
  }
  if (unlink(kReboot) != 0) {
    UPDT_LOG("failed to remove replaced reboot.");
    return -1;
  }
  if (rename(backup, kReboot) != 0) {
    UPDT_LOG("failed to restore reboot binary.");
    return -1;
  }
  if (UPDTExistsNoFollow(kInitrd)) {
    if (unlink(kPoweroff) != 0) {
      UPDT_LOG("failed to remove replaced poweroff.");
      return -1;
    }
    if (unlink(kHalt) != 0) {
      UPDT_LOG("failed to remove replaced halt.");
      return -1;
    }
    // poweroff and halt come back as symbolic links to the restored /sbin/reboot.
    int rc = UPDTRunSimple("/bin/ln", "-s", kReboot, kPoweroff, nullptr);
    if (rc != 0) {
      UPDT_LOG("failed to restore poweroff.");
      return rc;
    }
    rc = UPDTRunSimple("/bin/ln", "-s", kReboot, kHalt, nullptr);
    if (rc != 0) {
      UPDT_LOG("failed to restore halt.");
      return rc;
    }
  }
  return 0;
}

int UPDTRebootRedirectRun(const char *name) {
  if (name == nullptr) {
    UPDT_LOG("Invalid parameter.");
    return -1;
  }
  // Only the last path component is compared, so both /sbin/reboot and reboot match.
  const char *base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  if (std::strcmp(base, "reboot") != 0) return 1;
  // poweroff runs only when the power-on was scheduled; in either case 0 reports the call as
  // handled.
  if (UPDTNextPowerOnSet() == 0) UPDTRunSimple("/sbin/poweroff", nullptr, nullptr, nullptr, nullptr);
  return 0;
}
