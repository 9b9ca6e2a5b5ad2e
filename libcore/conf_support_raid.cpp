#define KEST_UNIT "conf_support_raid"
// Whether the system partition is a software RAID device.
#include "conf_internal.h"
#include "vlibc_internal.h"

namespace {
vlibc::CachedYesKey g_fact;
}  // namespace

extern "C" VLIBC_API int VLIBCConfSupportRaid(void) { return g_fact.Get("supportraid"); }
