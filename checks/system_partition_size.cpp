#define KEST_UNIT "updater"
// Whether the system partition can hold the extracted system.
#include "updt_log.h"
#include "updt_checks.h"

#include <kestcore.h>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char kRaidDevice[] = "/dev/md0";

// Size of the RAID system device in KiB; false (logged) when unknown.
bool RaidCapacity(uint64_t *kib) {
  vlibc::UniqueFd fd(open(kRaidDevice, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    UPDT_LOG("Failed to open [%s]", kRaidDevice);
    return false;
  }
  uint64_t bytes = 0;
  if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
    UPDT_LOG("Failed to ioctl get size [BLKGETSIZE64]");
    return false;
  }
  *kib = bytes >> 10;
  return true;
}

}  // namespace

int CheckSystemPartitionSize(uint64_t requiredKiB) {
  // A size near the top of the range must not wrap into a small one.
  uint64_t needed = requiredKiB > UINT64_MAX - kUpdtSystemMarginKiB ? UINT64_MAX : requiredKiB + kUpdtSystemMarginKiB;
  uint64_t capacity = 0;
  if (VLIBCConfSupportRaid() == 1) {
    if (!RaidCapacity(&capacity)) return 0;
  } else {
    uint64_t start = 0, type = 0;
    int64_t sectors = RCPartitionConfigs(1, "/dev/sda", &start, &type);
    if (sectors < 0) {
      UPDT_LOG("RCPartitionConfigs(/dev/sda1) failed");
      return 0;
    }
    capacity = IsSystemPartitionResizeable(sectors) ? kUpdtResizeableCapacityKiB
                                                    : static_cast<uint64_t>(sectors) / 2;
  }
  if (capacity < needed) {
    UPDT_LOG("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(capacity),
             static_cast<long long>(needed));
    return 0;
  }
  return 1;
}
