#define KEST_UNIT "nvme_temperature_get"  // log unit: starts every log line of this file
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeTemperatureGet(const char *szDev) {
  unsigned char log[KESTNVME_SMART_LOG_SIZE] = {};
  if (!kestnvme::SmartLog(szDev, log, NVME_HERE)) return -1;
  int kelvin = log[1] | (log[2] << 8);  // Composite Temperature
  return kelvin - 273;
}
