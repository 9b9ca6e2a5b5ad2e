#define KEST_UNIT "nvme_write_cache_set"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeWriteCacheSet(const char *szDev, int enable) {
  if (!szDev || (enable != 0 && enable != 1)) {
    NVME_LOG("Bad parameter.");
    return -1;
  }
  if (KESTNVMeFeatureSet(szDev, KESTNVME_FEATURE_VOLATILE_WRITE_CACHE, enable) < 0) {
    NVME_LOG("Fail to set WCE of %s", szDev);
    return -1;
  }
  return 0;
}
