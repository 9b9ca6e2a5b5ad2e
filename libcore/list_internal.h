// Internal helpers of the string list and hash units; not installed.
#ifndef VLIBC_LIST_INTERNAL_H
#define VLIBC_LIST_INTERNAL_H

#include <kestcore/list.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vlibc {

constexpr int kListHeader = 32;
constexpr int kItemSize = 8;
constexpr int kHashHeader = 24;

static_assert(sizeof(VLIBCSzList) == kListHeader, "list header layout");
static_assert(sizeof(VLIBCSzHash) == kHashHeader, "hash header layout");
static_assert(sizeof(VLIBCSzHashSlot) == 16, "hash slot layout");

enum SortKind { kUnsorted = 0, kByteOrder = 1, kCaseOrder = 2 };

// Bit 0 wins over bit 4, as in the sort.
inline SortKind ListSortKind(int mode) {
  if (mode & VLIBC_LIST_SORTED) return kByteOrder;
  if (mode & VLIBC_LIST_CASE_SORTED) return kCaseOrder;
  return kUnsorted;
}

inline char *ListEnd(const VLIBCSzList *l) { return (char *)l + l->size; }
inline bool ListIsGap(const VLIBCSzList *l, int i) { return l->items[i] == l->empty; }

// Stores len bytes of s (no NUL inside) at index, as VLIBCSzListInsert does
// with a NUL-terminated string. Sorted lists ignore index. Raises on failure.
int ListInsertN(VLIBCSzList **plist, int index, const char *s, size_t len);

// Replaces *plist by a copy of at least twice the size, doubling until `need`
// bytes are free. -1 with VLIBC_ERR_NO_MEMORY (the old list stays).
int ListGrow(VLIBCSzList **plist, int64_t need);

// Removes the gap items, giving back their item bytes.
void ListDropGaps(VLIBCSzList *l);

// Position of s in a sorted list: the index of an equal item, else the index
// that keeps the order. found tells whether an item compared equal; -2 when a
// case-insensitive comparison failed (the search stops at its lower bound,
// returned through pos).
int ListSearch(const VLIBCSzList *l, SortKind kind, const char *s, int *pos);

// Case-insensitive order (list_case_order.cpp), with the Unicode helpers
// behind it. A list is case-sorted only once VLIBCSzListSort has made it so,
// and that unit calls ListCaseSort outright; everything else that meets a
// case-sorted list reaches this code through the weak references below, so
// that a static program that never sorts by case links no Unicode code at
// all. Where the unit is absent (a mode set by hand, without
// VLIBCSzListSort) the weak names are null and the callers fail with
// VLIBC_ERR_UNICODE.

// ListSearch for a case-sorted list.
[[gnu::weak]] int ListCaseSearch(const VLIBCSzList *l, const char *s, int *pos);
// VLIBCUnicodeUTF8StrCaseCmp's order: -1, 0, 1; -2 when it fails (raised).
[[gnu::weak]] int ListCaseCompare(const char *a, const char *b);
// Collation key of s's upper-case form: equal keys for strings that compare
// equal ignoring case. false when s cannot be converted.
[[gnu::weak]] bool ListCaseKey(const char *s, std::string &key);
// Sorts the items (no gaps) in case-insensitive order.
void ListCaseSort(VLIBCSzList *l);

// Zero-filled hash block; NULL when out of memory. Raises nothing (setting a
// value reports failure by its result only).
VLIBCSzHash *HashAllocRaw(int slots, int size);

// Home slot of key in a table of `slots` slots; -1 when slots <= 0.
inline int HashHome(const char *key, size_t len, int slots) {
  if (slots <= 0) return -1;
  uint32_t sum = 0;
  size_t i = 0;
  const unsigned char *p = (const unsigned char *)key;
  for (; i + 4 <= len; i += 4)
    sum += (uint32_t)p[i] | (uint32_t)p[i + 1] << 8 | (uint32_t)p[i + 2] << 16 | (uint32_t)p[i + 3] << 24;
  uint32_t last = 0;
  for (size_t k = 0; i + k < len; ++k) last |= (uint32_t)p[i + k] << (8 * k);
  sum += last;
  return (int)(sum % (uint32_t)slots);
}

// b is NUL-terminated with length blen; a may be shorter and end anywhere.
inline bool KeyEq(const char *a, const char *b, size_t blen) {
  (void)blen;
  return a[0] == b[0] && std::strcmp(a, b) == 0;
}

// Slot holding key, or -1 when absent.
inline int HashLookup(const VLIBCSzHash *h, const char *key, size_t len) {
  int home = HashHome(key, len, h->slots);
  if (home < 0) return -1;
  int i = home;
  do {
    const VLIBCSzHashSlot &s = h->slot[i];
    if (s.key) {
      if (KeyEq(s.key, key, len)) return i;
    } else if (!s.value) {
      return -1;  // empty: end of the probe chain
    }
    if (++i == h->slots) i = 0;
  } while (i != home);
  return -1;
}

}  // namespace vlibc

#endif
