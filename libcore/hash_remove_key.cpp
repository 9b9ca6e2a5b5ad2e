// Removes a key; its value's bytes stay in the block and are returned.
#define KEST_UNIT "hash_remove_key"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API const char *VLIBCSzHashRemoveKey(VLIBCSzHash *hash, const char *key) {
  if (!hash || !key) return nullptr;
  int i = vlibc::HashLookup(hash, key, std::strlen(key));
  if (i < 0) return nullptr;
  // A non-null value keeps FindSlot probing past this slot.
  hash->slot[i].key = nullptr;  // the value stays set: a tombstone
  --hash->count;
  return hash->slot[i].value;
}
