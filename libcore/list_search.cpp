#define KEST_UNIT "list_search"
// Binary search of a sorted list, shared by insert and the finds.
#include "list_internal.h"
#include "vlibc_internal.h"

#include <cstring>

namespace vlibc {

int ListSearch(const VLIBCSzList *l, SortKind kind, const char *s, int *pos) {
  int lo = 0, hi = l->count - 1;
  if (kind == kByteOrder) {
    while (lo <= hi) {
      int mid = lo + (hi - lo) / 2;
      int c = std::strcmp(s, l->items[mid]);
      if (c == 0) {
        *pos = mid;
        return 1;
      }
      if (c < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
    *pos = lo;
    return 0;
  }
  if (!ListCaseSearch) {
    VLIBC_RAISE(VLIBC_ERR_UNICODE);
    *pos = lo;
    return -2;
  }
  return ListCaseSearch(l, s, pos);
}

}  // namespace vlibc
