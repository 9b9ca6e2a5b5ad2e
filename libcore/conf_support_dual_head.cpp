// Answers whether the model has two heads, from a boot marker or the defaults file, asked once per
// process.
#define KEST_UNIT "conf_support_dual_head"
// Whether the model has two heads.
#include "conf_marker_internal.h"

#include <kestcore/platform.h>

#include <cstdint>

namespace {
int32_t g_dualHead = -1;  // -1: not known yet
}  // namespace

extern "C" VLIBC_API int VLIBCConfSupportDualHead(void) {
  if (g_dualHead != -1) return g_dualHead;
  try {
    g_dualHead = vlibc::MarkerFact(VLIBC_DUALHEAD_MARKER, VLIBC_NOT_DUALHEAD_MARKER, VLIBC_KESTINFO_DEFAULTS,
                                   "support_dual_head", KEST_UNIT);
  } catch (...) {
    // A throw leaves -1 stored, so the next call asks again.
    return 0;
  }
  return g_dualHead;
}
