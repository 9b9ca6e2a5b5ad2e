#define KEST_UNIT "support_nvme"
// Whether the model supports NVMe SSDs.
#include "conf_internal.h"
#include "vlibc_internal.h"

namespace {
vlibc::CachedYesKey g_fact;
}  // namespace

extern "C" VLIBC_API int VLIBCSupportNVMe(void) { return g_fact.Get(VLIBC_KEY_SUPPORT_NVME); }
