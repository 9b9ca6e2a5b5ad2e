#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeTemperatureGet(const char *szDev) {
  unsigned char log[KESTNVME_SMART_LOG_SIZE] = {};
  if (KESTNVMeCmdRawBinaryGet(szDev, "smart-log", log, sizeof(log)) < 0) {
    NVME_LOG("Can't get the smart-log raw binary");
    return -1;
  }
  int kelvin = log[1] | (log[2] << 8);  // Composite Temperature
  return kelvin - 273;
}
