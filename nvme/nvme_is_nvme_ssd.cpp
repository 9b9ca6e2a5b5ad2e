// Reports 1 when the device designation contains "nvme", 0 when it does not, and -1 for a null
// designation.
#define KEST_UNIT "nvme_is_nvme_ssd"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeIsNVMeSSD(const char *szDev) {
  if (!szDev) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  return strstr(szDev, "nvme") ? 1 : 0;
}
