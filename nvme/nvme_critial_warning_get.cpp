#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeCriticalWarningGet(const char *szDev, int *pWarning) {
  if (!szDev || !pWarning) {
    NVME_LOG("Bad parameter");
    return -1;
  }
  unsigned char log[KESTNVME_SMART_LOG_SIZE] = {};
  if (KESTNVMeCmdRawBinaryGet(szDev, "smart-log", log, sizeof(log)) < 0) {
    NVME_LOG("Can't get the smart-log raw binary");
    return -1;
  }
  *pWarning = log[0];
  return 0;
}
