// Counts the used slots of a hash and, when plist is given, pushes each key in slot order;
// tombstones (null key) are skipped.
#define KEST_UNIT "hash_enum_key"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API int VLIBCSzHashEnumKey(const VLIBCSzHash *hash, VLIBCSzList **plist) {
  if (!hash) return -1;
  if (hash->count == 0) return 0;
  int n = 0;
  for (int i = 0; i < hash->slots; ++i) {
    const char *key = hash->slot[i].key;
    if (!key) continue;
    if (plist && VLIBCSzListPush(plist, key) < 0) return -1;
    ++n;
  }
  return n;
}
