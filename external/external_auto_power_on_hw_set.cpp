#define KEST_UNIT "external_auto_power_on_hw_set"
// Power-on schedule: local time to UTC for the kestbios driver.
#include "kest_external.h"

#include <kestcore.h>

#include <cstring>
#include <ctime>

namespace {

// Bit i of a weekday mask after a day shift d (0 one day back, 1 same day,
// 2 one day forward) becomes kRotate[i + d].
constexpr int kRotate[9] = {64, 1, 2, 4, 8, 16, 32, 64, 1};

// Seconds west of UTC of the local zone now, daylight saving included.
long LocalUtcOffset() {
  tzset();
  long offset = timezone;
  time_t now = time(nullptr);
  struct tm lt;
  if (localtime_r(&now, &lt) != nullptr && lt.tm_isdst > 0) {
    lt.tm_isdst = 0;
    offset -= static_cast<long>(mktime(&lt) - now);
  }
  return offset;
}

}  // namespace

KestPowerOnSchedule KESTPowerOnScheduleToUtc(const KestPowerOnSchedule &local, long utcOffset) {
  if (!local.enabled) return local;
  KestPowerOnSchedule utc;
  std::memset(&utc, 0, sizeof(utc));
  utc.count = local.count;
  utc.enabled = local.enabled;
  long hours = utcOffset / 3600;
  long minutes = (utcOffset % 3600) / 60;
  int n = local.count;
  if (n < 0) n = 0;
  if (n > 100) n = 100;
  for (int i = 0; i < n; ++i) {
    const KestPowerOnEntry &e = local.entries[i];
    long hour = e.hour;
    long minute = e.minute + minutes;
    if (minute < 0) hour -= 1;
    if (minute >= 60) hour += 1;
    utc.entries[i].minute = static_cast<uint8_t>(((minute + 60) % 60 + 60) % 60);
    long h = hour + hours + 24;
    utc.entries[i].hour = static_cast<uint8_t>(((h % 24) + 24) % 24);
    long shift = h / 24;
    int mask = 0;
    for (int bit = 0; bit < 7; ++bit) {
      if (e.weekdays & (1 << bit)) {
        long idx = bit + shift;
        if (idx >= 0 && idx < 9) mask |= kRotate[idx];
      }
    }
    utc.entries[i].weekdays = static_cast<uint8_t>(mask);
  }
  return utc;
}

int KESTAutoPowerOnSet(const KestPowerOnSchedule *schedule) {
  if (schedule == nullptr) {
    VLIBCErrSet(VLIBC_ERR_BAD_PARAMETER, "external/external_auto_power_on_hw_set", __LINE__);
    return -1;
  }
  KestBiosHandle bios;
  if (!bios.ok()) return -1;
  KestPowerOnSchedule sent = KESTPowerOnScheduleToUtc(*schedule, schedule->enabled ? LocalUtcOffset() : 0);
  if (bios.request(KESTBIOS_REQ_POWER_ON, &sent) < 0) return -1;
  KESTFrontPanelEventSend(schedule->enabled ? 0x5700 : 0x5701, 0, nullptr);
  return 0;
}
