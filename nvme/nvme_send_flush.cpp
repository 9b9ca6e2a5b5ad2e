#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeSendFlush(const char *szDev) {
  try {
    if (!szDev) {
      NVME_LOG("Incorrect parameter");
      return -1;
    }
    char szPath[NVME_PATH_MAX] = {};
    if (KESTNVMeDevPathPrefixAdd(szDev, szPath, sizeof(szPath)) < 0) {
      NVME_LOG("Failed to concatenate \"/dev/\"");
      return -1;
    }
    int ctrl = 0;
    char szNs[8] = {};
    if (sscanf(szPath, "/dev/nvme%dn%7s", &ctrl, szNs) != 2) {
      NVME_LOG("Failed to parsing namespace");
      return -1;
    }
    // The tool runs as root: only ever on an NVMe device node.
    if (!kestnvme::IsDeviceDesignation(szDev)) {
      NVME_LOG("Incorrect parameter");
      return -1;
    }
    const char *argv[] = {"nvme", "--flush", szPath, "-n", szNs, nullptr};
    int rc;
    {
      uid_t euid = 0;
      gid_t egid = 0;
      NVME_PRIV_ENTER(euid, egid);
      rc = VLIBCExecv(NVME_TOOL_PATH, argv, 1);
      NVME_PRIV_LEAVE(euid, egid);
    }
    if (rc != 0) {
      NVME_LOG("nvme failed to flush on %s", szPath);
      return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
