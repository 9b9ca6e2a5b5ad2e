// Reads the device's SMART log and stores its Available Spare value in *pLife as the remaining
// life; returns 0, or -1 on bad arguments or a failed read.
#define KEST_UNIT "nvme_remaining_life_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeRemainingLifeGet(const char *szDev, int *pLife) {
  if (!szDev || !pLife) {
    VLIBC_LOG(LOG_ERR, "Bad parameter");
    return -1;
  }
  // Zeroed, so bytes the read does not fill are 0.
  unsigned char log[KESTNVME_SMART_LOG_SIZE] = {};
  if (!kestnvme::SmartLog(szDev, log, NVME_HERE)) return -1;
  *pLife = kestnvme::SmartAvailableSpare(log);
  return 0;
}
