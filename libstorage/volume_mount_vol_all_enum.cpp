// Collects the volumes of the requested locations. Internal and expansion-unit volumes come sorted
// from KESTVolumeMountVolInfoEnum, and USB and eSATA volumes are appended after them unsorted,
// with brick 0. A zero mask means internal only.
#define KEST_UNIT "volume_mount_vol_all_enum"
// Volumes of the requested locations.
#include <keststorage.h>

#include <kestcore/unit.hpp>

extern "C" VOL_INFO *KESTVolumeMountVolAllEnum(int firstOnly, int locMask, int brick) {
  if (locMask == 0) locMask = VOL_LOC_INTERNAL;
  VOL_INFO *result = nullptr;
  if (locMask & (VOL_LOC_INTERNAL | VOL_LOC_EUNIT)) result = KESTVolumeMountVolInfoEnum(firstOnly, brick);
  if (locMask & (VOL_LOC_USB | VOL_LOC_ESATA)) {
    int mask = locMask & (VOL_LOC_USB | VOL_LOC_ESATA);
    VOL_TAB_FILTER filter = {VolTabLocationFilter, &mask};
    VOL_TAB *rows = nullptr;
    // A failure with external volumes is only logged; the internal volumes already gathered are
    // still returned.
    if (KESTVolumeTableEnum(&rows, &filter) != 0) {
      VLIBC_LOG(LOG_ERR, "Fail to enum volume table");
      VLIBC_LOG(LOG_ERR, "Fail to enum external volume");
    } else if (VolInfoListGetByVolTabList(&result, rows, firstOnly, 0) != 0) {
      VLIBC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
      VLIBC_LOG(LOG_ERR, "Fail to enum external volume");
    }
    VolTabListFree(rows);
  }
  return result;
}
