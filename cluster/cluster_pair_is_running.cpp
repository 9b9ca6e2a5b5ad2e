#define KEST_UNIT "cluster_pair_is_running"
#include "cluster_pair.h"
#include "updt_tmp.h"

#include <kestcore/file.h>
#include <kestcore/platform.h>

// The markers live in /tmp, where every local user can write: each counts
// only when it is root's own file, and the one made here is created without
// ever opening a link or a FIFO planted at its name.

extern "C" int ClusterPairIsRunning(void) {
  if (UPDTTmpMarkerExists(HA_RUNNING_MARKER)) return 1;
  if (!UPDTTmpMarkerExists(HA_NOT_RUNNING_MARKER) &&
      VLIBCFileCheckKeyValue(VLIBC_KESTINFO_DEFAULTS, "support_ha", "yes", 0) == 1 &&
      VLIBCFileCheckKeyValue(VLIBC_KESTINFO_CURRENT, "runha", "yes", 0) == 1)
    return 1;
  UPDTTmpMarkerCreate(HA_NOT_RUNNING_MARKER);
  return 0;
}

extern "C" int ClusterPairIsActive(void) {
  return ClusterPairIsRunning() && UPDTTmpMarkerExists(HA_ROLE_ACTIVE_MARKER);
}
