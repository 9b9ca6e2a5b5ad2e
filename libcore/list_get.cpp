// Returns a pointer into the list's block, invalid once the list grows; gaps read as empty.
#define KEST_UNIT "list_get"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API const char *VLIBCSzListGet(const VLIBCSzList *list, int index) {
  if (!list || index < 0 || index >= list->count) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  return list->items[index];
}
