// Removes and returns the first item; an empty list raises a bad-parameter error.
#define KEST_UNIT "list_remove_first"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API const char *VLIBCSzListRemoveFirst(VLIBCSzList *list) { return VLIBCSzListRemove(list, 0); }
