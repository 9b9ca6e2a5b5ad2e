// Converts volume table rows into newly allocated VOL_INFO records and appends them to the end of
// the caller's list. Each record gets its number and type from the mount point path, copies of the
// device and mount paths, and mounted, writable and size facts from FSInfoGet. The records of one
// call are linked in reverse row order. On any failure, the records already built are freed and
// the caller's list is left unchanged.
#define KEST_UNIT "volume_internal_lib"
// Turns volume table rows into volume records.
#include <keststorage.h>

#include "storage_internal.h"
#include <kestcore/unit.hpp>
#include <keststorage/fs_info.hpp>

#include <cstdlib>

namespace {

// Fills the file-system facts of info from what is mounted at its mount point.
void FillMountFacts(VOL_INFO *info, const VOL_TAB *row) {
  keststorage::OwnedFsInfo fs;
  int found = FSInfoGet(row->szMountPoint, fs.addr());
  if (found < 0) VLIBC_LOG(LOG_ERR, "Failed to get file system information: %s", row->szMountPoint);
  if (found > 0 && fs) {
    info->isMounted = 1;
    // A crashed volume or a read-only file system counts as not writable, even while mounted.
    info->isWritable = (row->status == VOL_STATUS_CRASHED || fs->state == FS_STATE_RO) ? 0 : 1;
    info->availBytes = fs->ullAvailBytes;
    info->totalBytes = fs->ullTotalBytes;
    info->fsType = static_cast<int>(fs->fsType);
  } else {
    // When nothing usable is found there or the lookup fails, every fact is zero and fsType is -1.
    info->isMounted = 0;
    info->isWritable = 0;
    info->availBytes = 0;
    info->totalBytes = 0;
    info->fsType = -1;
  }
}

int Convert(VOL_INFO **list, const VOL_TAB *rows, int firstOnly, int brick) {
  if (list == nullptr) {
    VLIBC_LOG(LOG_ERR, "Bad parameters");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  VOL_INFO *converted = nullptr;
  for (const VOL_TAB *row = rows; row != nullptr; row = row->next) {
    auto *info = static_cast<VOL_INFO *>(std::calloc(1, sizeof(VOL_INFO)));
    if (info == nullptr) {
      VLIBC_LOG(LOG_ERR, "Fail to allocate. errno=%m");
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      VolInfoListFree(converted);
      return -1;
    }
    // Without brick, internal and expansion-unit volumes holding gluster bricks are left out. Such
    // skipped rows do not count for firstOnly.
    if ((row->location & (VOL_LOC_INTERNAL | VOL_LOC_EUNIT)) && !brick &&
        KESTVolumeIsUsedByGlusterfs(row->szMountPoint) == 1) {
      std::free(info);
      continue;
    }
    int num = 0, type = 0;
    if (KESTVolumePathParse(row->szMountPoint, &num, &type) != 1) {
      VLIBC_LOG(LOG_ERR, "Failed to parse volume path: %s", row->szMountPoint);
      std::free(info);
      VolInfoListFree(converted);
      return -1;
    }
    info->volNum = num;
    info->volType = type;
    info->cnrType = row->cnrType;
    keststorage::CopyText(info->szDevPath, row->szDevPath);
    keststorage::CopyText(info->szMountPoint, row->szMountPoint);
    FillMountFacts(info, row);
    info->next = converted;
    converted = info;
    if (firstOnly) break;
  }
  VOL_INFO **tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = converted;
  return 0;
}

}  // namespace

extern "C" int VolInfoListGetByVolTabList(VOL_INFO **list, const VOL_TAB *rows, int firstOnly, int brick) {
  try {
    return Convert(list, rows, firstOnly, brick);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
