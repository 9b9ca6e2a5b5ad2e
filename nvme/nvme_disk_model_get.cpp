#define KEST_UNIT "nvme_disk_model_get"  // log unit: starts every log line of this file
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeDiskModelGet(const char *szDev, char *szModel, int cbModel) {
  if (!szDev || !szModel || cbModel <= 0) {
    NVME_LOG("Incorrect parameter");
    return -1;
  }
  unsigned char id[KESTNVME_IDENTIFY_CTRL_SIZE] = {};
  if (!kestnvme::IdentifyCtrl(szDev, id, NVME_HERE)) return -1;
  // Model Number: bytes 24-63, not terminated.
  snprintf(szModel, cbModel, "%.*s", 40, reinterpret_cast<const char *>(id + 24));
  return 0;
}
