// Returns the index of the item byte-equal to str, by binary search in a byte-sorted list or by a
// scan otherwise; -1 when absent.
#define KEST_UNIT "list_find"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API int VLIBCSzListFind(const VLIBCSzList *list, const char *str) {
  if (!list || !str) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  switch (vlibc::ListSortKind(list->mode)) {
    case vlibc::kByteOrder: {
      int pos;
      return vlibc::ListSearch(list, vlibc::kByteOrder, str, &pos) == 1 ? pos : -1;
    }
    case vlibc::kCaseOrder:
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    default:
      break;
  }
  // Comparing the first byte before the call keeps the scan cheap.
  const char c0 = str[0];
  for (int i = 0; i < list->count; ++i) {
    const char *s = list->items[i];
    // Gap items are skipped, so an empty str matches only a stored empty string.
    if (s[0] != c0 || s == list->empty) continue;
    if (c0 == '\0' || std::strcmp(s + 1, str + 1) == 0) return i;
  }
  return -1;
}
