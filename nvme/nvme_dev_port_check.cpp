// Returns the port type of the device's slot entry, or 0 when no slot entry is found.
#define KEST_UNIT "nvme_dev_port_check"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeDevPortTypeCheck(const char *szDev) {
  const NVME_SLOT_INFO *slot = KESTNVMeSlotInfoGet(szDev);
  if (!slot) {
    VLIBC_LOG(LOG_ERR, "Failed to get slot informtion of %s", szDev ? szDev : "(null)");
    return 0;
  }
  return slot->portType;
}
