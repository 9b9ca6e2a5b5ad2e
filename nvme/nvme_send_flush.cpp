// Flushes an NVMe namespace with the nvme tool. The designation is resolved to a /dev path, the
// namespace is parsed from that path, and the tool is run with both.
#define KEST_UNIT "nvme_send_flush"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeSendFlush(const char *szDev) {
  try {
    if (!szDev) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return -1;
    }
    char szPath[NVME_PATH_MAX] = {};
    if (!kestnvme::DevPath(szDev, szPath, NVME_HERE)) return -1;
    int ctrl = 0;
    char szNs[8] = {};
    // "/dev/nvme0n1" gives ctrl 0 and szNs "1"; %7s keeps szNs inside its 8 bytes. Paths not of
    // this form are refused.
    if (sscanf(szPath, "/dev/nvme%dn%7s", &ctrl, szNs) != 2) {
      VLIBC_LOG(LOG_ERR, "Failed to parsing namespace");
      return -1;
    }
    if (!kestnvme::ToolDevice(szDev, NVME_HERE)) return -1;
    const char *argv[] = {"nvme", "--flush", szPath, "-n", szNs, nullptr};
    if (kestnvme::ToolRun(argv, NVME_HERE) != 0) {
      VLIBC_LOG(LOG_ERR, "nvme failed to flush on %s", szPath);
      return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
