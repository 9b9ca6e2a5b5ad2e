#define KEST_UNIT "list_sort"  // log unit: starts every log line of this file
#include "list_internal.h"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Case order through collation keys computed once per item, so that the sort
// needs no conversion per comparison. Items that cannot be converted (or all
// of them, without a collator) follow the others in byte order.
void CaseSort(VLIBCSzList *l) {
  struct Entry {
    char *s;
    bool ok;
    std::string key;
  };
  std::vector<Entry> e((size_t)l->count);
  std::u16string upper;
  for (int i = 0; i < l->count; ++i) {
    e[i].s = l->items[i];
    e[i].ok = vlibc::Utf8ToUpper16(e[i].s, -1, upper) == 0 && vlibc::CollationKey(upper, e[i].key) == 0;
  }
  std::stable_sort(e.begin(), e.end(), [](const Entry &a, const Entry &b) {
    if (a.ok != b.ok) return a.ok;
    if (a.ok) return a.key < b.key;
    return std::strcmp(a.s, b.s) < 0;
  });
  for (int i = 0; i < l->count; ++i) l->items[i] = e[i].s;
}

}  // namespace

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
          CaseSort(list);
          break;
        default:
          break;
      }
    }
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  list->mode = mode;
  return 0;
}
