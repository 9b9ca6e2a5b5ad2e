// Writes the system partition's device path into a caller buffer: the RAID array when the
// configuration supports RAID.
#define KEST_UNIT "disk_sys_device_path_get"
// Device of the system (root) partition.
#include "kest_boot.h"

#include <kestcore/platform.h>

#include <syslog.h>

#include <cstdio>

extern "C" int KESTDiskSysDevicePathGet(char *buf, int size) {
  // Checked before the size_t cast below, where a negative size would become huge.
  if (buf == nullptr || size <= 0) {
    syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero",
           "disk/" KEST_UNIT, __LINE__);
    return -1;
  }
  if (VLIBCConfSupportRaid()) {
    std::snprintf(buf, static_cast<size_t>(size), "%s", "/dev/md0");
  } else {
    std::snprintf(buf, static_cast<size_t>(size), "%s/%s%s", "/dev", "sd", "a1");
  }
  return 0;
}
