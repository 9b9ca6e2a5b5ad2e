#define KEST_UNIT "support_m2_all_dev"
// Whether every M.2 slot of the model is usable.
#include "conf_internal.h"
#include "vlibc_internal.h"

namespace {
vlibc::CachedYesKey g_fact;
}  // namespace

extern "C" VLIBC_API int VLIBCSupportM2AllDev(void) { return g_fact.Get(VLIBC_KEY_SUPPORT_M2_ALL_DEV); }
