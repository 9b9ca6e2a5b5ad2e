#include "list_internal.h"
#include "vlibc_internal.h"

#include <cstdlib>

extern "C" VLIBC_API VLIBCSzHash *VLIBCSzHashAllocSlots(int slots, int size) {
  if (slots < 0 || size < 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  const size_t bytes = (size_t)vlibc::kHashHeader + sizeof(VLIBCSzHashSlot) * (size_t)slots + (size_t)size;
  auto *h = static_cast<VLIBCSzHash *>(std::calloc(1, bytes));
  if (!h) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
  h->size = size;
  h->free = size;
  h->slots = slots;
  h->count = 0;
  h->data = reinterpret_cast<char *>(&h->slot[slots]);
  return h;
}
