// Takes the PCI vendor id from the first two bytes of the Identify Controller data and looks up
// its name in a key/value file.
#define KEST_UNIT "nvme_disk_vender_get"
#include "nvme_internal.h"

namespace kestnvme {

int VendorNameLookup(const char *szFile, const unsigned char *id, char *szVendor, int cbVendor) {
  // The id is stored little-endian: bytes 0x34 0x12 give 0x1234.
  unsigned vid = (unsigned)id[0] | ((unsigned)id[1] << 8);
  char szKey[32] = {};
  // "%#x" writes 0x1234 as "0x1234", but an id of 0 as plain "0", since the prefix is only added
  // to nonzero values.
  snprintf(szKey, sizeof(szKey), "%#x", vid);
  if (VLIBCFileGetKeyValue(szFile, szKey, szVendor, cbVendor, 0) < 0) {
    // The buffer is cleared only when the lookup reports an error.
    memset(szVendor, 0, (size_t)cbVendor);
    VLIBC_LOG(LOG_ERR, "Fail to get vendor name of %s", szKey);
    return -1;
  }
  return 0;
}

}  // namespace kestnvme

extern "C" KESTNVME_API int KESTNVMeDiskVendorGet(const char *szDev, char *szVendor, int cbVendor) {
  try {
    if (!szDev || !szVendor || cbVendor <= 0) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return -1;
    }
    unsigned char id[KESTNVME_IDENTIFY_CTRL_SIZE] = {};
    if (!kestnvme::IdentifyCtrl(szDev, id, NVME_HERE)) return -1;
    return kestnvme::VendorNameLookup(KESTNVME_VENDOR_IDS_FILE, id, szVendor, cbVendor);
  } catch (...) {
    return -1;
  }
}
