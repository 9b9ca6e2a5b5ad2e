// Finds the disk at a given PCIe slot and card slot. It globs /sys/block for NVMe namespace
// entries, asks KESTNVMeDevLocGet for each entry's place, and writes the first match as
// "/dev/<name>".
#define KEST_UNIT "nvme_dev_get_by_loc"
#include "nvme_internal.h"

#include <glob.h>

namespace {

// globfree runs on every return path, including the error returns after glob.
struct Glob {
  glob_t g{};
  ~Glob() { globfree(&g); }
};

}  // namespace

extern "C" KESTNVME_API int KESTNVMeDevGetByLoc(int pciSlot, int cardSlot, char *szBuf, int cbBuf) {
  try {
    if (!szBuf || cbBuf <= 0) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return -1;
    }
    char pattern[NVME_PATH_MAX];
    // The pattern becomes "/sys/block/nvme*n*", which matches entries such as nvme0n1.
    snprintf(pattern, sizeof(pattern), "/sys/block/%s*n*", "nvme");
    Glob g;
    int rc = glob(pattern, 0, nullptr, &g.g);
    if (rc == GLOB_ABORTED) {
      VLIBC_LOG(LOG_ERR, "read error :%s", pattern);
      return -1;
    }
    if (rc == GLOB_NOSPACE) {
      VLIBC_LOG(LOG_ERR, "out of memory to alloc glob looking for:%s", pattern);
      return -1;
    }
    // Any other nonzero result, such as GLOB_NOMATCH when there are no NVMe block devices, fails
    // without a log.
    if (rc != 0) return -1;
    for (size_t i = 0; i < g.g.gl_pathc; i++) {
      const char *slash = strrchr(g.g.gl_pathv[i], '/');
      const char *name = slash ? slash + 1 : g.g.gl_pathv[i];
      int pci = -1, card = -1;
      // A device whose place cannot be worked out is skipped, not treated as a failure.
      if (KESTNVMeDevLocGet(name, &pci, &card) != 0) continue;
      if (pci == pciSlot && card == cardSlot) {
        snprintf(szBuf, cbBuf, "/dev/%s", name);
        return 0;
      }
    }
    VLIBC_LOG(LOG_ERR, "Fail to get device from %d-%d", pciSlot, cardSlot);
    return -1;
  } catch (...) {
    return -1;
  }
}
