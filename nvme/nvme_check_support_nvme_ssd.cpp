// Returns 1 only when the platform reports NVMe support and the designation contains "nvme"; a
// null designation or any exception gives 0.
#define KEST_UNIT "nvme_check_support_nvme_ssd"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeCheckSupportAndNVMeSSD(const char *szDev) {
  try {
    if (!szDev) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return 0;
    }
    if (VLIBCSupportNVMe() == 0) return 0;
    return strstr(szDev, "nvme") ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
