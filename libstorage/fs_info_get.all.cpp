// Looks up every mount point of a string list in one mount-table walk. On success *out owns an
// array with one entry per item, null where nothing usable was found, and the filled count is
// returned.
#define KEST_UNIT "fs_info_get"
// FSInfoGetAll: the FS_INFO of every requested mount point.
#include "fs_info_internal.h"
#include <kestcore/unit.hpp>

#include <kestcore/list.h>

#include <cstdlib>
#include <vector>

extern "C" int FSInfoGetAll(const VLIBCSzList *list, FS_INFO ***out) {
  if (!list || !out) {
    VLIBC_LOG(LOG_ERR, "null input found in FSInfoGetAll()");
    if (out) *out = nullptr;
    return -1;
  }
  *out = nullptr;
  int n = list->count;
  std::vector<const char *> paths;
  try {
    paths.resize(n > 0 ? n : 0);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  for (int i = 0; i < n; ++i) paths[i] = VLIBCSzListGet(list, i);
  // The slots must start zeroed because the walk fills only null entries, and one slot keeps the
  // array non-null for an empty list.
  FS_INFO **slots = static_cast<FS_INFO **>(std::calloc(n > 0 ? n : 1, sizeof(FS_INFO *)));
  if (!slots) {
    VLIBC_LOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  int filled = keststorage::FSInfoScan(paths.data(), n, slots);
  if (filled < 0) {
    std::free(slots);
    return -1;
  }
  *out = slots;
  return filled;
}
