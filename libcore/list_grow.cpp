#define KEST_UNIT "list_grow"
// Growth of a list: one new block, strings repacked in index order.
#include "list_internal.h"
#include "vlibc_internal.h"

#include <climits>
#include <cstdlib>

namespace vlibc {

int ListGrow(VLIBCSzList **plist, int64_t need) {
  const VLIBCSzList *old = *plist;
  const int count = old->count;
  // String bytes after repacking. An empty string stored first would start on
  // the block's last byte and so look like a gap item; it takes one more byte.
  int64_t bytes = 0;
  bool first = true;
  for (int i = 0; i < count; ++i) {
    if (ListIsGap(old, i)) continue;
    size_t len = std::strlen(old->items[i]);
    bytes += (int64_t)len + 1 + (first && len == 0 ? 1 : 0);
    first = false;
  }
  int64_t size = (int64_t)old->size * 2;
  while (size - kListHeader - (int64_t)kItemSize * count - bytes < need) size *= 2;
  if (size > INT_MAX) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  auto *l = static_cast<VLIBCSzList *>(std::malloc((size_t)size));
  if (!l) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  l->size = (int)size;
  l->count = count;
  l->mode = old->mode;
  char *data = ListEnd(l);
  l->empty = data - 1;
  *l->empty = '\0';
  first = true;
  for (int i = 0; i < count; ++i) {
    const char *s = old->items[i];
    if (s == old->empty) {
      l->items[i] = l->empty;
      continue;
    }
    size_t len = std::strlen(s);
    if (first && len == 0) *--data = '\0';
    first = false;
    data -= len + 1;
    std::memcpy(data, s, len + 1);
    l->items[i] = data;
  }
  l->data = data;
  l->free = (int)(size - kListHeader - (int64_t)kItemSize * count - bytes);
  std::free(*plist);
  *plist = l;
  return 0;
}

void ListDropGaps(VLIBCSzList *l) {
  int n = 0;
  for (int i = 0; i < l->count; ++i)
    if (!ListIsGap(l, i)) l->items[n++] = l->items[i];
  l->free += kItemSize * (l->count - n);
  l->count = n;
}

}  // namespace vlibc
