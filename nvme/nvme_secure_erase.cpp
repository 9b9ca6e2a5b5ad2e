#define KEST_UNIT "nvme_secure_erase"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeSecureErase(const char *szDev) {
  // Without a designation the tool would be started with no device at all.
  if (!szDev) return -1;
  // Runs with the caller's own ids: the caller's right to format the device
  // is what decides.
  return VLIBCExecl(NVME_TOOL_PATH, 0xbb, "format", "--ses=1", szDev, (char *)nullptr);
}
