// Frees the list's single block, strings included; NULL is ignored.
#define KEST_UNIT "list_free"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <cstdlib>

extern "C" VLIBC_API void VLIBCSzListFree(VLIBCSzList *list) { std::free(list); }
