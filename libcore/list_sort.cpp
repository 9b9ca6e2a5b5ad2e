// Sorts a list and records the requested mode in it. Items are reordered only when the list has no
// sort kind yet: gaps are dropped first, then byte order or case order is applied, byte order
// winning when both bits are set.
#define KEST_UNIT "list_sort"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <algorithm>

extern "C" VLIBC_API int VLIBCSzListSort(VLIBCSzList *list, int mode) {
  if (!list) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  try {
    if (vlibc::ListSortKind(list->mode) == vlibc::kUnsorted) {
      switch (vlibc::ListSortKind(mode)) {
        case vlibc::kByteOrder:
          vlibc::ListDropGaps(list);
          std::stable_sort(list->items, list->items + list->count,
                           [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
          break;
        case vlibc::kCaseOrder:
          vlibc::ListDropGaps(list);
          vlibc::ListCaseSort(list);
          break;
        default:
          break;
      }
    }
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  // Also reached for a mode with neither sort bit, which marks the list unsorted without moving
  // any item.
  list->mode = mode;
  return 0;
}
