// Walks the list from its head, freeing each node's name, value and the node itself; a null list
// does nothing.
#define KEST_UNIT "nvme_smart_info_get"
#include "nvme_internal.h"

#include <stdlib.h>

extern "C" KESTNVME_API void KESTNVMeSmartInfoFree(NVME_SMART_INFO_LIST *pList) {
  while (pList) {
    // Saved before the node is freed, since pNext cannot be read afterwards.
    NVME_SMART_INFO_LIST *next = pList->pNext;
    free(pList->szName);
    free(pList->szValue);
    free(pList);
    pList = next;
  }
}
