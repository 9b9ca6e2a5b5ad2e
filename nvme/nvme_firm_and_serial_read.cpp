// Copies the serial number and firmware revision fields of the Identify Controller data into two
// caller buffers.
#define KEST_UNIT "nvme_firm_and_serial_read"
#include "nvme_internal.h"

namespace kestnvme {

// Each field is read up to its fixed width or its first NUL and cut to its buffer less one, so a
// cbFirm of 9 holds all 8 firmware characters.
void IdentifySerialFirm(const unsigned char *id, char *szFirm, int cbFirm, char *szSerial, int cbSerial) {
  // Serial Number: bytes 4-23; Firmware Revision: bytes 64-71; not terminated.
  snprintf(szSerial, cbSerial, "%.*s", 20, reinterpret_cast<const char *>(id + 4));
  snprintf(szFirm, cbFirm, "%.*s", 8, reinterpret_cast<const char *>(id + 64));
}

}  // namespace kestnvme

extern "C" KESTNVME_API int KESTNVMeFirmAndSerialRead(const char *szDev, char *szFirm, int cbFirm,
                                                      char *szSerial, int cbSerial) {
  if (!szDev || !szFirm || cbFirm <= 0 || !szSerial || cbSerial <= 0) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  unsigned char id[KESTNVME_IDENTIFY_CTRL_SIZE] = {};
  // Nothing is written to either buffer when the Identify Controller data cannot be read.
  if (!kestnvme::IdentifyCtrl(szDev, id, NVME_HERE)) return -1;
  kestnvme::IdentifySerialFirm(id, szFirm, cbFirm, szSerial, cbSerial);
  return 0;
}
