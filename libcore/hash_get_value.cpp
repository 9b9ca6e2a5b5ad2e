// Looks up a key's value through HashLookup; a negative slot index means absent and gives NULL.
#define KEST_UNIT "hash_get_value"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API const char *VLIBCSzHashGetValue(const VLIBCSzHash *hash, const char *key) {
  if (!hash || !key) return nullptr;
  int i = vlibc::HashLookup(hash, key, std::strlen(key));
  return i < 0 ? nullptr : hash->slot[i].value;
}
