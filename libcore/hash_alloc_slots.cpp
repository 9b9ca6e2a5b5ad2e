// Allocates a hash as one block: HashAllocRaw lays out header, slots and string area, and the
// exported wrapper checks arguments and records errors.
#define KEST_UNIT "hash_alloc_slots"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <cstdlib>

namespace vlibc {

VLIBCSzHash *HashAllocRaw(int slots, int size) {
  const size_t bytes = (size_t)kHashHeader + sizeof(VLIBCSzHashSlot) * (size_t)slots + (size_t)size;
  // calloc zero-fills, so every slot starts empty, with null key and value.
  auto *h = static_cast<VLIBCSzHash *>(std::calloc(1, bytes));
  if (!h) return nullptr;
  h->size = size;
  h->free = size;
  h->slots = slots;
  h->count = 0;
  // The string area begins right after the last slot.
  h->data = reinterpret_cast<char *>(&h->slot[slots]);
  return h;
}

}  // namespace vlibc

extern "C" VLIBC_API VLIBCSzHash *VLIBCSzHashAllocSlots(int slots, int size) {
  if (slots < 0 || size < 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  VLIBCSzHash *h = vlibc::HashAllocRaw(slots, size);
  if (!h) VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  return h;
}
