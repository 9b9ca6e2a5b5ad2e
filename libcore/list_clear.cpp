// Empties a list in place, keeping its block and sort mode for reuse.
#define KEST_UNIT "list_clear"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API void VLIBCSzListClear(VLIBCSzList *list) {
  if (!list) return;
  list->count = 0;
  list->free = list->size - vlibc::kListHeader;
  list->data = vlibc::ListEnd(list);
}
