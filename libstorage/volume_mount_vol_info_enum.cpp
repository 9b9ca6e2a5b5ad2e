// Returns the internal and expansion-unit volumes as VOL_INFO records sorted by volume number, or
// null after raising an error. The table rows are freed on both paths, since the records hold
// their own copies of the row paths.
#define KEST_UNIT "volume_mount_vol_info_enum"
// Internal and expansion-unit volumes, sorted by number.
#include <keststorage.h>

#include <kestcore/unit.hpp>

extern "C" VOL_INFO *KESTVolumeMountVolInfoEnum(int firstOnly, int brick) {
  int mask = VOL_LOC_INTERNAL | VOL_LOC_EUNIT;
  VOL_TAB_FILTER filter = {VolTabLocationFilter, &mask};
  VOL_TAB *rows = nullptr;
  if (KESTVolumeTableEnum(&rows, &filter) != 0) {
    VLIBC_LOG(LOG_ERR, "Fail to enum volume table");
    VLIBC_RAISE(VLIBC_ERR_VOLUME_TABLE);
    return nullptr;
  }
  VOL_INFO *list = nullptr;
  if (VolInfoListGetByVolTabList(&list, rows, firstOnly, brick) != 0) {
    VLIBC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
    VLIBC_RAISE(VLIBC_ERR_VOLUME_INFO);
    VolTabListFree(rows);
    return nullptr;
  }
  list = VolInfoListSort(list);
  VLIBC_RAISE(VLIBC_ERR_NONE);
  VolTabListFree(rows);
  return list;
}
