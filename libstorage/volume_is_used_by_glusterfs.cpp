// Tells whether a volume path lies on a volume with brick entries. It returns 1 when
// VLIBCFileEnumDir of the volume root with "@brick" gives a positive count. It returns 0 when this
// node is not a gluster storage node, or when the volume is neither internal nor, on dual-head
// systems, an expansion unit. Errors give negative values.
#define KEST_UNIT "volume_is_used_by_glusterfs"
// Whether a volume carries a brick of the distributed file system.
#include <keststorage.h>

#include "storage_internal.h"
#include <kestcore/unit.hpp>

extern "C" int KESTVolumeIsUsedByGlusterfs(const char *path) {
  try {
    if (path == nullptr) {
      VLIBC_LOG(LOG_ERR, "Bad Parameter.");
      return -1;
    }
    int storage = GlusterIsStorageNode();
    if (storage < 0) {
      VLIBC_LOG(LOG_ERR, "Failed to check storage node of glusterservice.");
      return storage;
    }
    if (storage == 0) return 0;
    VOL_ROOT root{};
    if (KESTVolumePathRootParse(path, &root) != 0) return -1;
    if (!(root.location == VOL_LOC_INTERNAL || (root.location == VOL_LOC_EUNIT && VLIBCConfSupportDualHead() == 1)))
      return 0;
    vlibc::OwnedList entries(VLIBCSzListAlloc(1024));
    if (!entries) {
      VLIBC_LOG(LOG_ERR, "Failed to alloc list.");
      return -1;
    }
    int n = VLIBCFileEnumDir(root.szRoot, "@brick", entries.addr(), 0);
    return n > 0 ? 1 : n;
  } catch (...) {
    return -1;
  }
}
