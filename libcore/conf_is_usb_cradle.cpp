// Whether the model is a USB cradle.
#include "vlibc_internal.h"

#include <kestcore/platform.h>

namespace {
bool g_checked = false;
int g_value = 0;
}  // namespace

extern "C" VLIBC_API int VLIBCConfIsUsbCradle(void) {
  if (!g_checked) {
    g_value = VLIBCConfDefaultKeyIsYes("usbcradle");
    g_checked = true;
  }
  return g_value;
}
