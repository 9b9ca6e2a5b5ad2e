// Whether every M.2 slot of the model is usable.
#include "vlibc_internal.h"

#include <kestcore/platform.h>

namespace {
bool g_checked = false;
int g_value = 0;
}  // namespace

extern "C" VLIBC_API int VLIBCSupportM2AllDev(void) {
  if (!g_checked) {
    g_value = VLIBCConfDefaultKeyIsYes(VLIBC_KEY_SUPPORT_M2_ALL_DEV);
    g_checked = true;
  }
  return g_value;
}
