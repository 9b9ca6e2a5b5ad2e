// Puts str at the head of the list by inserting at index 0 through VLIBCSzListInsert.
#define KEST_UNIT "list_push_front"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API int VLIBCSzListPushFront(VLIBCSzList **plist, const char *str) {
  if (!plist || !*plist || !str) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  return VLIBCSzListInsert(plist, 0, str);
}
