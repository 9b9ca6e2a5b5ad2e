// Allocates a default-slot hash; a string area below 512 bytes, e.g. 100, becomes 512.
#define KEST_UNIT "hash_alloc"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API VLIBCSzHash *VLIBCSzHashAlloc(int size) {
  return VLIBCSzHashAllocSlots(VLIBC_HASH_DEFAULT_SLOTS, size < VLIBC_LIST_MIN_SIZE ? VLIBC_LIST_MIN_SIZE : size);
}
