#define KEST_UNIT "list_search"  // log unit: starts every log line of this file
// Binary search of a sorted list, shared by insert and the finds.
#include "list_internal.h"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <string>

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
  // Case order: the probe is upper-cased once, the items as they are visited.
  thread_local std::u16string probe, item;
  if (lo <= hi && Utf8ToUpper16(s, -1, probe) < 0) {
    *pos = lo;
    return -2;
  }
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = Utf8ToUpper16(l->items[mid], -1, item) < 0 ? -2 : CollateUpper(probe, item);
    if (c == -2) {
      *pos = lo;
      return -2;
    }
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

}  // namespace vlibc
