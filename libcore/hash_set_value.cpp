#define KEST_UNIT "hash_set_value"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// Slot for key: its own slot, else the first free one on its probe chain (a
// tombstone in the home slot itself is not reused); -1 when there is none.
int FindSlot(const VLIBCSzHash *h, const char *key, size_t len) {
  const int home = vlibc::HashHome(key, len, h->slots);
  if (home < 0) return -1;
  const VLIBCSzHashSlot &hs = h->slot[home];
  if ((!hs.key && !hs.value) || (hs.key && vlibc::KeyEq(hs.key, key, len))) return home;
  int spare = -1;
  for (int i = home + 1 == h->slots ? 0 : home + 1; i != home; i = i + 1 == h->slots ? 0 : i + 1) {
    const VLIBCSzHashSlot &s = h->slot[i];
    if (s.key) {
      if (vlibc::KeyEq(s.key, key, len)) return i;
      continue;
    }
    if (spare < 0) spare = i;
    if (!s.value) break;  // empty slot: the key is not further on
  }
  return spare;
}

char *Store(VLIBCSzHash *h, const char *s, size_t len) {
  char *p = h->data;
  std::memcpy(p, s, len + 1);
  h->data += len + 1;
  h->free -= (int)(len + 1);
  return p;
}

// Makes room for n more string bytes; rebuilds the hash into a new block when
// fewer than a quarter of the slots are free (or `full`: no slot was found) or
// the string area is short. -1 when the new block cannot be had.
int MakeRoom(VLIBCSzHash **phash, int64_t n, bool full) {
  const VLIBCSzHash *h = *phash;
  int64_t slots = h->slots;
  if (full || 4 * (int64_t)(h->slots - h->count) < h->slots) {
    slots = 4 * (int64_t)h->slots - 5;
    if (slots <= h->slots) slots = 4 * (int64_t)h->slots;  // tiny tables would shrink
  }
  int64_t size = h->size;
  if (h->free > n && slots == h->slots) return 0;
  if (h->free <= n) {
    const int64_t spare = (int64_t)h->slots - h->count;
    size = (int64_t)h->size + n + spare * (h->count ? h->size / h->count : n);
  }
  if (slots > INT_MAX / 16 || size > INT_MAX) return -1;
  VLIBCSzHash *nh = vlibc::HashAllocRaw((int)slots, (int)size);
  if (!nh) return -1;
  for (int i = 0; i < h->slots; ++i) {
    const VLIBCSzHashSlot &s = h->slot[i];
    if (!s.key) continue;
    size_t klen = std::strlen(s.key);
    // The new table has no tombstones and no equal keys, so the slot that the
    // search would give is the first empty one from home: no key compares.
    int at = vlibc::HashHome(s.key, klen, nh->slots);
    while (nh->slot[at].key)
      if (++at == nh->slots) at = 0;
    nh->slot[at].key = Store(nh, s.key, klen);
    // Copy and measure the value in one pass.
    char *v = nh->data, *end = stpcpy(v, s.value);
    nh->slot[at].value = v;
    nh->data = end + 1;
    nh->free -= (int)(end + 1 - v);
    ++nh->count;
  }
  std::free(*phash);
  *phash = nh;
  return 0;
}

}  // namespace

extern "C" VLIBC_API int VLIBCSzHashSetValue(VLIBCSzHash **phash, const char *key, const char *value) {
  if (!phash || !*phash || !key || !value) return -1;
  // Strings taken from this hash itself would be freed by a rebuild.
  std::string kcopy, vcopy;
  const char *lo = reinterpret_cast<const char *>(*phash), *hi = (*phash)->data;
  try {
    if (key >= lo && key < hi) key = (kcopy = key).c_str();
    if (value >= lo && value < hi) value = (vcopy = value).c_str();
  } catch (...) {
    return -1;
  }
  const size_t klen = std::strlen(key), vlen = std::strlen(value);
  VLIBCSzHash *h = *phash;
  int at = FindSlot(h, key, klen);
  if (at < 0) {
    // Every slot is taken (only small tables get there before they grow).
    if (h->slots <= 0 || MakeRoom(phash, (int64_t)klen + vlen + 2, true) < 0) return -1;
    h = *phash;
    at = FindSlot(h, key, klen);
    if (at < 0) return -1;
  }
  VLIBCSzHashSlot *slot = &h->slot[at];
  if (slot->key) {
    size_t old = std::strlen(slot->value);
    if (vlen <= old) {
      std::memmove(slot->value, value, vlen + 1);
      return at;
    }
    if (MakeRoom(phash, (int64_t)vlen + 1, false) < 0) return -1;
    if (*phash != h) {
      h = *phash;
      at = FindSlot(h, key, klen);
    }
    h->slot[at].value = Store(h, value, vlen);
    return at;
  }
  if (MakeRoom(phash, (int64_t)klen + vlen + 2, false) < 0) return -1;
  if (*phash != h) {
    h = *phash;
    at = FindSlot(h, key, klen);
  }
  h->slot[at].key = Store(h, key, klen);
  h->slot[at].value = Store(h, value, vlen);
  ++h->count;
  return at;
}
