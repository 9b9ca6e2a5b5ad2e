// Removes and returns the last item of the list.
#define KEST_UNIT "list_remove_last"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API const char *VLIBCSzListRemoveLast(VLIBCSzList *list) {
  // A null list passes index 0 so that VLIBCSzListRemove raises the bad-parameter error.
  return VLIBCSzListRemove(list, list ? list->count - 1 : 0);
}
