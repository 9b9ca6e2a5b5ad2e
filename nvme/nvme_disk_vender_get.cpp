#define KEST_UNIT "nvme_disk_vender_get"  // log unit: starts every log line of this file
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeDiskVendorGet(const char *szDev, char *szVendor, int cbVendor) {
  try {
    if (!szDev || !szVendor || cbVendor <= 0) {
      NVME_LOG("Incorrect parameter");
      return -1;
    }
    unsigned char id[KESTNVME_IDENTIFY_CTRL_SIZE] = {};
    if (!kestnvme::IdentifyCtrl(szDev, id, NVME_HERE)) return -1;
    unsigned vid = (unsigned)id[0] | ((unsigned)id[1] << 8);
    char szKey[32] = {};
    snprintf(szKey, sizeof(szKey), "%#x", vid);
    if (VLIBCFileGetKeyValue(KESTNVME_VENDOR_IDS_FILE, szKey, szVendor, cbVendor, 0) < 0) {
      memset(szVendor, 0, (size_t)cbVendor);
      NVME_LOG("Fail to get vendor name of %s", szKey);
      return -1;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
