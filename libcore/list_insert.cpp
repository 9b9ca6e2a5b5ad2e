#define KEST_UNIT "list_insert"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <string>

namespace vlibc {

int ListInsertN(VLIBCSzList **plist, int index, const char *s, size_t len) {
  VLIBCSzList *l = *plist;
  int pos = index;
  SortKind kind = ListSortKind(l->mode);
  if (kind != kUnsorted) {
    if (s[len] == '\0') {
      ListSearch(l, kind, s, &pos);
    } else {
      std::string copy(s, len);
      ListSearch(l, kind, copy.c_str(), &pos);
    }
  }
  const int count = l->count;
  int64_t need = (int64_t)len + 1 + kItemSize;
  if (pos > count) need += (int64_t)kItemSize * (pos - count);
  // An empty string stored first would start on the block's last byte, which
  // marks gap items; it takes one byte more so that it stays a real item.
  auto extra = [&] { return len == 0 && l->data == ListEnd(l) ? 1 : 0; };
  // A string taken from this list itself would be freed by the growth.
  std::string own;
  if (l->free < need + extra() && s >= (const char *)l && s < ListEnd(l)) {
    try {
      own.assign(s, len);
    } catch (...) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      return -1;
    }
    s = own.c_str();
  }
  while (l->free < need + extra()) {
    if (ListGrow(plist, need + 1) < 0) return -1;
    l = *plist;
  }
  const int strbytes = (int)len + 1 + extra();
  l->data -= strbytes;
  char *str = l->data;
  std::memcpy(str, s, len);
  str[len] = '\0';
  if (pos < count) {
    std::memmove(&l->items[pos + 1], &l->items[pos], sizeof(char *) * (size_t)(count - pos));
    l->count = count + 1;
  } else {
    for (int i = count; i < pos; ++i) l->items[i] = l->empty;
    l->count = pos + 1;
  }
  l->items[pos] = str;
  l->free -= (int)need - (int)len - 1 + strbytes;
  return pos;
}

}  // namespace vlibc

extern "C" VLIBC_API int VLIBCSzListInsert(VLIBCSzList **plist, int index, const char *str) {
  if (!plist || !*plist || !str || index < 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  return vlibc::ListInsertN(plist, index, str, std::strlen(str));
}
