#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeFeatureSet(const char *szDev, int featureId, int value) {
  try {
    if (!szDev || featureId < 0 || value < 0) {
      NVME_LOG("Incorrect parameter");
      return -1;
    }
    char szPath[NVME_PATH_MAX] = {};
    if (KESTNVMeDevPathPrefixAdd(szDev, szPath, sizeof(szPath)) < 0) {
      NVME_LOG("Failed to concatenate \"/dev/\"");
      return -1;
    }
    // The tool runs as root: only ever on an NVMe device node.
    if (!kestnvme::IsDeviceDesignation(szDev)) {
      NVME_LOG("Incorrect parameter");
      return -1;
    }
    char szId[16], szValue[16];
    snprintf(szId, sizeof(szId), "%#x", featureId);
    snprintf(szValue, sizeof(szValue), "%d", value);
    const char *argv[] = {"nvme", "--set-feature", "-f", szId, "-v", szValue, szPath, nullptr};
    int rc;
    {
      uid_t euid = 0;
      gid_t egid = 0;
      NVME_PRIV_ENTER(euid, egid);
      rc = VLIBCExecv(NVME_TOOL_PATH, argv, 1);
      NVME_PRIV_LEAVE(euid, egid);
    }
    if (rc != 0) {
      NVME_LOG("nvme failed to set feature %s to %s on %s", szId, szValue, szPath);
      return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
