// Runs the nvme tool with a command word and --raw-binary on the device's /dev path, then reads
// exactly cbBuf bytes of its output into the caller's buffer.
#define KEST_UNIT "nvme_cmd_raw_binary_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeCmdRawBinaryGet(const char *szDev, const char *szCmd, void *pBuf, int cbBuf) {
  try {
    if (!szDev || !szCmd || !pBuf || cbBuf <= 0) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return -1;
    }
    char szPath[NVME_PATH_MAX] = {};
    if (!kestnvme::DevPath(szDev, szPath, NVME_HERE)) return -1;
    // The designation is checked separately from the built path, so the tool, which runs with
    // raised ids, only ever sees an NVMe device name.
    if (!kestnvme::ToolDevice(szDev, NVME_HERE)) return -1;
    const char *argv[] = {"nvme", szCmd, "--raw-binary", szPath, nullptr};
    FILE *fp = kestnvme::ToolOpen(argv, NVME_HERE);
    if (!fp) {
      VLIBC_LOG(LOG_ERR, "Fail to exec: %s %s %s %s", argv[0], argv[1], argv[2], argv[3]);
      return -1;
    }
    vlibc::UniquePipe stream(fp);
    // Output shorter than cbBuf bytes fails as a whole, and pBuf may then hold partial bytes.
    if (fread(pBuf, (size_t)cbBuf, 1, fp) != 1) {
      VLIBC_LOG(LOG_ERR, "fread failed");
      return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
