// Sets the device's volatile write cache feature through KESTNVMeFeatureSet; returns 0, or -1 on
// bad arguments or failure.
#define KEST_UNIT "nvme_write_cache_set"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeWriteCacheSet(const char *szDev, int enable) {
  // Only 0 and 1 are accepted; 2, for example, is refused.
  if (!szDev || (enable != 0 && enable != 1)) {
    VLIBC_LOG(LOG_ERR, "Bad parameter.");
    return -1;
  }
  if (KESTNVMeFeatureSet(szDev, KESTNVME_FEATURE_VOLATILE_WRITE_CACHE, enable) < 0) {
    VLIBC_LOG(LOG_ERR, "Fail to set WCE of %s", szDev);
    return -1;
  }
  return 0;
}
