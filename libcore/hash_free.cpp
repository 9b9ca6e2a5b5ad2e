// Frees a hash block, which holds all its slots and strings.
#define KEST_UNIT "hash_free"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <cstdlib>

extern "C" VLIBC_API void VLIBCSzHashFree(VLIBCSzHash *hash) { std::free(hash); }
