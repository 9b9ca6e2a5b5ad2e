#define KEST_UNIT "cluster_pair_is_running"
#include "cluster_pair.h"

#include <kestcore/file.h>
#include <kestcore/platform.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The marker is a fixed name in a world-writable directory: create it without
// following a link planted there.
void MarkNotRunning() {
  int fd = open(HA_NOT_RUNNING_MARKER, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

extern "C" int ClusterPairIsRunning(void) {
  if (VLIBCFileIsRegular(HA_RUNNING_MARKER)) return 1;
  if (!VLIBCFileIsRegular(HA_NOT_RUNNING_MARKER) &&
      VLIBCFileCheckKeyValue(VLIBC_KESTINFO_DEFAULTS, "support_ha", "yes", 0) == 1 &&
      VLIBCFileCheckKeyValue(VLIBC_KESTINFO_CURRENT, "runha", "yes", 0) == 1)
    return 1;
  MarkNotRunning();
  return 0;
}

extern "C" int ClusterPairIsActive(void) {
  return ClusterPairIsRunning() && VLIBCFileIsRegular(HA_ROLE_ACTIVE_MARKER);
}
