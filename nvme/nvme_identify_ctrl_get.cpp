// Fetches the 4096-byte Identify Controller data by running the tool with "--id-ctrl" through
// KESTNVMeCmdRawBinaryGet, and logs the designation on failure.
#define KEST_UNIT "nvme_identify_ctrl_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeIdentifyCtrlGet(const char *szDev, void *pBuf) {
  if (!szDev || !pBuf) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  if (KESTNVMeCmdRawBinaryGet(szDev, "--id-ctrl", pBuf, KESTNVME_IDENTIFY_CTRL_SIZE) < 0) {
    VLIBC_LOG(LOG_ERR, "Get raw data from %s failed", szDev);
    return -1;
  }
  return 0;
}
