#define KEST_UNIT "list_case_order"
// Case-insensitive order of string lists: the search, the compare, the
// membership key and the sort used by case-sorted lists and the case-aware
// union. Only VLIBCSzListSort refers to this unit outright; the others reach
// it through weak references (list_internal.h).
#include "list_internal.h"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vlibc {

int ListCaseSearch(const VLIBCSzList *l, const char *s, int *pos) {
  int lo = 0, hi = l->count - 1;
  // The probe is upper-cased once, the items as they are visited.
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

int ListCaseCompare(const char *a, const char *b) {
  thread_local std::u16string ua, ub;
  if (Utf8ToUpper16(a, -1, ua) < 0 || Utf8ToUpper16(b, -1, ub) < 0) return -2;
  return CollateUpper(ua, ub);
}

bool ListCaseKey(const char *s, std::string &key) {
  thread_local std::u16string upper;
  return Utf8ToUpper16(s, -1, upper) == 0 && CollationKey(upper, key) == 0;
}

// Through collation keys computed once per item, so that the sort needs no
// conversion per comparison. Items that cannot be converted (or all of them,
// without a collator) follow the others in byte order.
void ListCaseSort(VLIBCSzList *l) {
  struct Entry {
    char *s;
    bool ok;
    std::string key;
  };
  std::vector<Entry> e((size_t)l->count);
  for (int i = 0; i < l->count; ++i) {
    e[i].s = l->items[i];
    e[i].ok = ListCaseKey(e[i].s, e[i].key);
  }
  std::stable_sort(e.begin(), e.end(), [](const Entry &a, const Entry &b) {
    if (a.ok != b.ok) return a.ok;
    if (a.ok) return a.key < b.key;
    return std::strcmp(a.s, b.s) < 0;
  });
  for (int i = 0; i < l->count; ++i) l->items[i] = e[i].s;
}

}  // namespace vlibc
