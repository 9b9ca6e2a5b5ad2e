// Returns the index of the first item equal to str ignoring case: by binary search in a
// case-sorted list, else by scanning every non-gap item; -1 when absent or on error.
#define KEST_UNIT "list_case_find"
#include "list_internal.h"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <string>

extern "C" VLIBC_API int VLIBCSzListCaseFind(const VLIBCSzList *list, const char *str) {
  if (!list || !str) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  switch (vlibc::ListSortKind(list->mode)) {
    case vlibc::kCaseOrder: {
      int pos;
      return vlibc::ListSearch(list, vlibc::kCaseOrder, str, &pos) == 1 ? pos : -1;
    }
    case vlibc::kByteOrder:
      // A byte-sorted list is refused rather than scanned.
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    default:
      break;
  }
  try {
    // The probe is upper-cased once; a failed comparison ends the search.
    thread_local std::u16string probe, item;
    if (vlibc::Utf8ToUpper16(str, -1, probe) < 0) return -1;
    for (int i = 0; i < list->count; ++i) {
      if (vlibc::ListIsGap(list, i)) continue;
      if (vlibc::Utf8ToUpper16(list->items[i], -1, item) < 0) return -1;
      int c = vlibc::CollateUpper(probe, item);
      // -2 means the comparison itself failed.
      if (c == -2) return -1;
      if (c == 0) return i;
    }
  } catch (...) {
    // Allocation of the converted strings failed.
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  }
  return -1;
}
