#define KEST_UNIT "conf_support_uart2"
// Whether the model has a second serial port.
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/platform.h>

#include <cstring>

namespace {
bool g_checked = false;
int g_value = 0;
}  // namespace

extern "C" VLIBC_API int VLIBCConfSupportUart2(void) {
  if (!g_checked) {
    g_checked = true;
    char value[512] = {0};
    // Unlike the other facts, only the exact lower-case "yes" counts.
    if (VLIBCFileGetKeyValue(VLIBC_KESTINFO_DEFAULTS, "supportuart2", value, sizeof(value), 0) > 0 &&
        std::strcmp(value, "yes") == 0) {
      g_value = 1;
    }
  }
  return g_value;
}
