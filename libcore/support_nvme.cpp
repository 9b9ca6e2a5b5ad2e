// Whether the model supports NVMe SSDs.
#include "vlibc_internal.h"

#include <kestcore/platform.h>

namespace {
bool g_checked = false;
int g_value = 0;
}  // namespace

extern "C" VLIBC_API int VLIBCSupportNVMe(void) {
  if (!g_checked) {
    g_value = VLIBCConfDefaultKeyIsYes(VLIBC_KEY_SUPPORT_NVME);
    g_checked = true;
  }
  return g_value;
}
