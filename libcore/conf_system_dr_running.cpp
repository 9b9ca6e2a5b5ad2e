#define KEST_UNIT "conf_system_dr_running"
// Whether a system disaster recovery is running.
#include "conf_marker_internal.h"

#include <kestcore/platform.h>

extern "C" VLIBC_API int VLIBCConfSystemDRRunning(void) {
  // No memory cache: the recovery starts and ends while processes run, and
  // whoever changes it removes the markers.
  try {
    return vlibc::MarkerFact(VLIBC_SYSTEMDR_RUNNING_MARKER, VLIBC_SYSTEMDR_NOT_RUNNING_MARKER,
                             VLIBC_KESTINFO_CURRENT, "runsystemdr", KEST_UNIT);
  } catch (...) {
    return 0;
  }
}
