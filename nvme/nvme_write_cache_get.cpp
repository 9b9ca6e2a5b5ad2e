// Returns the device's volatile write cache feature value as read by KESTNVMeFeatureGet, or -1 for
// a null device or a failed read.
#define KEST_UNIT "nvme_write_cache_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeWriteCacheGet(const char *szDev) {
  if (!szDev) {
    VLIBC_LOG(LOG_ERR, "Bad parameter.");
    return -1;
  }
  int value = 0;
  if (KESTNVMeFeatureGet(szDev, KESTNVME_FEATURE_VOLATILE_WRITE_CACHE, &value) < 0) {
    VLIBC_LOG(LOG_ERR, "Fail to get WCE of %s", szDev);
    return -1;
  }
  return value;
}
