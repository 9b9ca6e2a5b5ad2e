// Whether the system partition is a software RAID device.
#include "vlibc_internal.h"

#include <kestcore/platform.h>

namespace {
bool g_checked = false;
int g_value = 0;
}  // namespace

extern "C" VLIBC_API int VLIBCConfSupportRaid(void) {
  if (!g_checked) {
    g_value = VLIBCConfDefaultKeyIsYes("supportraid");
    g_checked = true;
  }
  return g_value;
}
