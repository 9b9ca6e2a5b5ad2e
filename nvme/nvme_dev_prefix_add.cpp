#define KEST_UNIT "nvme_dev_prefix_add"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeDevPathPrefixAdd(const char *szDev, char *szBuf, int cbBuf) {
  if (!szDev || !szBuf || cbBuf <= 0) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  // Every caller hands the result on as a C string, so a designation that
  // fills the buffer is cut rather than left unterminated.
  if (strncmp(szDev, "/dev", 4) == 0)
    snprintf(szBuf, cbBuf, "%s", szDev);
  else
    snprintf(szBuf, cbBuf, "/dev/%s", szDev);
  return 0;
}
