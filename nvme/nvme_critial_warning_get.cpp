// Fetches the 512-byte SMART / Health log through the nvme tool and reports its first byte, the
// Critical Warning, unchanged.
#define KEST_UNIT "nvme_critial_warning_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeCriticalWarningGet(const char *szDev, int *pWarning) {
  if (!szDev || !pWarning) {
    VLIBC_LOG(LOG_ERR, "Bad parameter");
    return -1;
  }
  unsigned char log[KESTNVME_SMART_LOG_SIZE] = {};
  if (!kestnvme::SmartLog(szDev, log, NVME_HERE)) return -1;
  *pWarning = kestnvme::SmartCriticalWarning(log);
  return 0;
}
