/* String lists and string hashes.
 *
 * Both containers are one heap block each holding their header, their index
 * and copies of all their strings: freeing the block frees everything, and a
 * container can be handed across library boundaries as is. The block layouts
 * below are part of the interface (callers read `count` directly).
 *
 * A container that must grow is copied into a larger block and the old block is
 * freed; operations that may grow one take the address of the caller's pointer
 * and store the new block there. After such a call every other copy of the old
 * pointer, and every string pointer obtained from the container, is invalid.
 * Strings returned by get, remove and enumerate stay valid until the container
 * grows, is cleared or is freed.
 *
 * Containers carry no lock: one thread at a time.
 */
#ifndef KESTCORE_LIST_H
#define KESTCORE_LIST_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

/* Sort modes of a list. */
#define VLIBC_LIST_UNSORTED    0x0  /* insertion order, linear search */
#define VLIBC_LIST_SORTED      0x1  /* byte order (strcmp) */
#define VLIBC_LIST_CASE_SORTED 0x10 /* case-insensitive Unicode order (VLIBCUnicodeUTF8StrCaseCmp) */

/* Flag of VLIBCSzListOr: build a new list and leave both inputs unchanged. */
#define VLIBC_LIST_OR_NEW 0x1000

/* Smallest block of a list and smallest string area of a hash, in bytes. */
#define VLIBC_LIST_MIN_SIZE 512
/* Slot count of a hash from VLIBCSzHashAlloc. */
#define VLIBC_HASH_DEFAULT_SLOTS 31

/* String list: one block of `size` bytes.
 *
 *   [32-byte header][items[0..count-1] growing up] ... free ... [strings packed down to the block end]
 *
 * `data` is the lowest byte of the string area (moves down with each insertion);
 * `empty` is the last byte of the block, always 0: the one empty string that all
 * gap items point at (items created when inserting past the end). Each stored
 * string costs its length + 1 bytes plus 8 bytes of item array; removing an item
 * gives back its 8 bytes only (the string bytes come back on clear or growth). */
typedef struct VLIBCSzList {
  int size;    /* whole block in bytes (>= 512) */
  int count;   /* number of items */
  int free;    /* bytes between the end of items[] and data */
  int mode;    /* VLIBC_LIST_UNSORTED, VLIBC_LIST_SORTED or VLIBC_LIST_CASE_SORTED */
  char *data;  /* start of the string area */
  char *empty; /* last byte of the block (0) */
  char *items[]; /* count entries */
} VLIBCSzList;

/* One slot of a hash: empty (both null), used (key set) or a tombstone (key
 * null, value still set, left by a removal). */
typedef struct VLIBCSzHashSlot {
  char *key;
  char *value;
} VLIBCSzHashSlot;

/* String-to-string hash: one zero-filled block of 24 + 16 x slots + size bytes.
 *
 *   [24-byte header][slot[0..slots-1]][string area of size bytes, filled upwards]
 *
 * Open addressing with linear probing. The home slot of a key is the sum modulo
 * 2^32 of its bytes read as little-endian 32-bit words (the last, partial word
 * padded with zeros), modulo slots. Each entry stores key and value (with their
 * NULs) one after the other at `data`. */
typedef struct VLIBCSzHash {
  int size;   /* string area in bytes */
  int free;   /* bytes still free in the string area */
  int slots;  /* number of slots */
  int count;  /* number of keys */
  char *data; /* next free byte of the string area */
  VLIBCSzHashSlot slot[]; /* slots entries */
} VLIBCSzHash;

/* ---- Lists ---- */

/* New empty unsorted list of max(size, 512) bytes; NULL with VLIBC_ERR_NO_MEMORY. */
VLIBC_API VLIBCSzList *VLIBCSzListAlloc(int size);
/* Frees the block; NULL is ignored. */
VLIBC_API void VLIBCSzListFree(VLIBCSzList *list);
/* String of item index (gap items give ""), owned by the list; NULL with
 * VLIBC_ERR_BAD_PARAMETER for a NULL list or index outside 0..count-1. */
VLIBC_API const char *VLIBCSzListGet(const VLIBCSzList *list, int index);
/* Stores a copy of str at index and returns the index used, or -1.
 * Sorted lists ignore index and insert at the place that keeps the order (a
 * string equal to an item goes before it). In an unsorted list an index past
 * the end first fills the gap with gap items. The list may be replaced by a
 * grown copy (*plist updated). -1 with VLIBC_ERR_BAD_PARAMETER (NULL plist,
 * *plist or str, negative index) or VLIBC_ERR_NO_MEMORY (the old list stays
 * intact). */
VLIBC_API int VLIBCSzListInsert(VLIBCSzList **plist, int index, const char *str);
/* VLIBCSzListInsert at index count. */
VLIBC_API int VLIBCSzListPush(VLIBCSzList **plist, const char *str);
/* VLIBCSzListInsert at index 0. */
VLIBC_API int VLIBCSzListPushFront(VLIBCSzList **plist, const char *str);
/* Takes item index out of the list and returns its string (still in the block
 * until a clear or growth); NULL with VLIBC_ERR_BAD_PARAMETER for a NULL or
 * empty list or an index outside it. */
VLIBC_API const char *VLIBCSzListRemove(VLIBCSzList *list, int index);
/* VLIBCSzListRemove of index 0. */
VLIBC_API const char *VLIBCSzListRemoveFirst(VLIBCSzList *list);
/* VLIBCSzListRemove of index count - 1. */
VLIBC_API const char *VLIBCSzListRemoveLast(VLIBCSzList *list);
/* Removes every item and reclaims all string bytes; keeps the mode. */
VLIBC_API void VLIBCSzListClear(VLIBCSzList *list);
/* Index of the first item equal to str (byte compare; binary search in a
 * VLIBC_LIST_SORTED list), gap items skipped; -1 when absent. -1 with
 * VLIBC_ERR_BAD_PARAMETER for NULL arguments or a VLIBC_LIST_CASE_SORTED list. */
VLIBC_API int VLIBCSzListFind(const VLIBCSzList *list, const char *str);
/* Index of an item equal to str ignoring case (VLIBCUnicodeUTF8StrCaseCmp;
 * binary search in a VLIBC_LIST_CASE_SORTED list), gap items skipped; -1 when
 * absent. -1 with VLIBC_ERR_BAD_PARAMETER for NULL arguments or a
 * VLIBC_LIST_SORTED list. */
VLIBC_API int VLIBCSzListCaseFind(const VLIBCSzList *list, const char *str);
/* Sets the list's mode. An unsorted list given mode bit 0x1 (byte order) or
 * else bit 0x10 (case-insensitive order) first loses its gap items and is
 * sorted; a list already sorted only changes its mode (mode 0 makes it
 * unsorted in its present order). Items that are not valid UTF-8 sort after all
 * others in a case-insensitive sort. 0, or -1 with VLIBC_ERR_BAD_PARAMETER for
 * a NULL list or VLIBC_ERR_NO_MEMORY (the mode is then left unchanged). */
VLIBC_API int VLIBCSzListSort(VLIBCSzList *list, int mode);
/* Union of *plist (the first list) and other; gap items count as absent.
 * flags 0: the first list is changed in place (its gap items dropped first,
 * *plist updated when it grows) and returned. VLIBC_LIST_OR_NEW: a new list is
 * returned and both inputs stay unchanged.
 *  - both unsorted: the first list's items, then each item of other that the
 *    first list does not hold (byte compare; in place, items appended earlier
 *    count as held, so each new item comes once);
 *  - first unsorted, other sorted: in place, the first list's items that other
 *    does not hold followed by all of other's; new, all of other's items
 *    followed by the first list's items that other does not hold;
 *  - first sorted, other unsorted: the first list's items and then each item
 *    of other not yet held (compare of the first list's mode); in place the
 *    result is sorted again in that mode, the new list stays unsorted;
 *  - both sorted in the same mode: the merge of both, each equal item once,
 *    in that mode.
 * NULL with VLIBC_ERR_BAD_PARAMETER (NULL plist, *plist or other; two sorted
 * lists of different modes), VLIBC_ERR_NO_MEMORY, or the error of a failed
 * case-insensitive compare while merging (VLIBC_ERR_UNICODE for text that is
 * not UTF-8); in place the first list may then already hold some
 * of other's items, but is never freed. */
VLIBC_API VLIBCSzList *VLIBCSzListOr(VLIBCSzList **plist, const VLIBCSzList *other, int flags);
/* Joins the items with sep into buf (zeroed first) and returns the length of
 * the text. -1 with VLIBC_ERR_BAD_PARAMETER (NULL argument, size <= 0; logged)
 * or VLIBC_ERR_JOIN_OVERFLOW when the text and its NUL do not fit in size bytes
 * (buf then holds the items that fitted). */
VLIBC_API int VLIBCSzListDump2Str(const VLIBCSzList *list, const char *sep, char *buf, int size);

/* ---- Hashes ---- */

/* VLIBCSzHashAllocSlots(31, max(size, 512)). */
VLIBC_API VLIBCSzHash *VLIBCSzHashAlloc(int size);
/* New zero-filled hash with the given slot count and string area size; NULL
 * with VLIBC_ERR_NO_MEMORY (or VLIBC_ERR_BAD_PARAMETER for a negative size or
 * slot count). */
VLIBC_API VLIBCSzHash *VLIBCSzHashAllocSlots(int slots, int size);
/* Frees the block; NULL is ignored. */
VLIBC_API void VLIBCSzHashFree(VLIBCSzHash *hash);
/* Sets key to a copy of value and returns the slot index used, or -1 (NULL
 * phash, *phash, key or value; no slot; no memory). A value not longer than
 * the old one overwrites it in place. The hash may be rebuilt into a new block
 * (more slots when fewer than a quarter are free, a larger string area when it
 * is full); *phash is updated. Raises no error code. */
VLIBC_API int VLIBCSzHashSetValue(VLIBCSzHash **phash, const char *key, const char *value);
/* Value of key (owned by the hash), or NULL when absent or for NULL arguments. */
VLIBC_API const char *VLIBCSzHashGetValue(const VLIBCSzHash *hash, const char *key);
/* Removes key and returns its value (still stored in the block), or NULL when
 * absent. */
VLIBC_API const char *VLIBCSzHashRemoveKey(VLIBCSzHash *hash, const char *key);
/* Number of keys; when plist is given each key is first pushed onto *plist, in
 * slot order. 0 for an empty hash (the list untouched); -1 for a NULL hash or
 * a failed push. */
VLIBC_API int VLIBCSzHashEnumKey(const VLIBCSzHash *hash, VLIBCSzList **plist);

VLIBC_EXTERN_C_END

#endif
