#define KEST_UNIT "updater"
// Whether a small system partition may count as its grown size.
#include "updt_log.h"
#include "updt_checks.h"

#include <syslog.h>

namespace {
// The only partition 1 sizes of systems whose partition can be grown.
constexpr int64_t kSmallSystemSectors[] = {530082, 273042};
// Partition 3 must start after this sector to leave room for the growth.
constexpr uint64_t kPart3StartLimit = 1333331;
}  // namespace

int IsSystemPartitionResizeable(int64_t p1Sectors) {
  uint64_t start = 0, type = 0;
  if (RCPartitionConfigs(3, "/dev/sda", &start, &type) < 0) {
    UPDT_LOG("RCPartitionConfigs(/dev/sda3) failed");
    return 0;
  }
  if (start <= kPart3StartLimit) {
    UPDT_LOG("System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
    return 0;
  }
  for (int64_t s : kSmallSystemSectors) {
    if (p1Sectors == s) return 1;
  }
  return 0;
}
