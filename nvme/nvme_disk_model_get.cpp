// Reads the Identify Controller data through the nvme tool and copies its 40-byte model number
// field into the caller's buffer.
#define KEST_UNIT "nvme_disk_model_get"
#include "nvme_internal.h"

namespace kestnvme {

// "%.*s" stops after 40 bytes or at an earlier NUL, and snprintf cuts the result to cbModel - 1
// characters; a cbModel of 16 gives the first 15.
void IdentifyModel(const unsigned char *id, char *szModel, int cbModel) {
  // Model Number: bytes 24-63, not terminated.
  snprintf(szModel, cbModel, "%.*s", 40, reinterpret_cast<const char *>(id + 24));
}

}  // namespace kestnvme

extern "C" KESTNVME_API int KESTNVMeDiskModelGet(const char *szDev, char *szModel, int cbModel) {
  if (!szDev || !szModel || cbModel <= 0) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  unsigned char id[KESTNVME_IDENTIFY_CTRL_SIZE] = {};
  if (!kestnvme::IdentifyCtrl(szDev, id, NVME_HERE)) return -1;
  kestnvme::IdentifyModel(id, szModel, cbModel);
  return 0;
}
