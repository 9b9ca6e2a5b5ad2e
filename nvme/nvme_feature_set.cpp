// Sets an NVMe feature by running the tool's --set-feature on the device's /dev path, with the
// feature id in hexadecimal and the value in decimal.
#define KEST_UNIT "nvme_feature_set"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeFeatureSet(const char *szDev, int featureId, int value) {
  try {
    if (!szDev || featureId < 0 || value < 0) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return -1;
    }
    char szPath[NVME_PATH_MAX] = {};
    if (!kestnvme::DevPath(szDev, szPath, NVME_HERE)) return -1;
    if (!kestnvme::ToolDevice(szDev, NVME_HERE)) return -1;
    char szId[16], szValue[16];
    // Feature 6 becomes "0x6" and value 1 becomes "1"; with "%#x", feature 0 becomes plain "0".
    snprintf(szId, sizeof(szId), "%#x", featureId);
    snprintf(szValue, sizeof(szValue), "%d", value);
    const char *argv[] = {"nvme", "--set-feature", "-f", szId, "-v", szValue, szPath, nullptr};
    // Success is judged only by the tool's exit status; nothing of its output is read.
    if (kestnvme::ToolRun(argv, NVME_HERE) != 0) {
      VLIBC_LOG(LOG_ERR, "nvme failed to set feature %s to %s on %s", szId, szValue, szPath);
      return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
