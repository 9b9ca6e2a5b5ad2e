// Reads 16 bytes as an unsigned little-endian 128-bit number into a long double; a null pointer
// gives 0.
#define KEST_UNIT "nvme_smart_info_get"
#include "nvme_internal.h"

extern "C" long double toDouble(const unsigned char *pData) {
  long double value = 0;
  if (!pData) return value;
  // Runs from the last byte down, so pData[15] ends up most significant: bytes 01 02 followed by
  // zeros give 2 * 256 + 1 = 513.
  for (int i = 15; i >= 0; i--) value = value * 256 + pData[i];
  return value;
}
