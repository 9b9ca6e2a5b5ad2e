// Reads the SMART log and returns its composite temperature in Celsius, or -1 when the log cannot
// be read.
#define KEST_UNIT "nvme_temperature_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeTemperatureGet(const char *szDev) {
  unsigned char log[KESTNVME_SMART_LOG_SIZE] = {};
  if (!kestnvme::SmartLog(szDev, log, NVME_HERE)) return -1;
  return kestnvme::SmartTemperatureCelsius(log);  // Composite Temperature
}
