// Creates an empty string list in one malloc'ed block; strings are packed downward from its end.
#define KEST_UNIT "list_alloc"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <cstdlib>

extern "C" VLIBC_API VLIBCSzList *VLIBCSzListAlloc(int size) {
  if (size < VLIBC_LIST_MIN_SIZE) size = VLIBC_LIST_MIN_SIZE;
  auto *l = static_cast<VLIBCSzList *>(std::malloc((size_t)size));
  if (!l) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
  l->size = size;
  l->count = 0;
  l->free = size - vlibc::kListHeader;
  l->mode = VLIBC_LIST_UNSORTED;
  l->data = vlibc::ListEnd(l);
  // Gap items point at this last NUL byte.
  l->empty = l->data - 1;
  *l->empty = '\0';
  return l;
}
