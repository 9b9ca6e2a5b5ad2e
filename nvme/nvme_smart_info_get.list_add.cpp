// Appends one node holding copies of a name and a value. Head and tail pointers make each append
// constant time. Returns 0, or -1 on bad arguments or a failed allocation.
#define KEST_UNIT "nvme_smart_info_get"
#include "nvme_internal.h"

#include <stdlib.h>

extern "C" int ListAdd(NVME_SMART_INFO_LIST **ppHead, NVME_SMART_INFO_LIST **ppTail,
                                    const char *szName, const char *szValue) {
  if (!ppHead || !ppTail || !szName || !szValue) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  // calloc zeroes pNext, so the node ends the list, and it zeroes both strings, so the cleanup
  // below frees only null or allocated pointers.
  auto *node = static_cast<NVME_SMART_INFO_LIST *>(calloc(1, sizeof(NVME_SMART_INFO_LIST)));
  if (node) {
    node->szName = strdup(szName);
    node->szValue = strdup(szValue);
  }
  if (!node || !node->szName || !node->szValue) {
    if (node) KESTNVMeSmartInfoFree(node);
    VLIBC_LOG(LOG_ERR, "Can't allocate new NVME_SMART_INFO_LIST node");
    return -1;
  }
  // The first append sets the head; *ppTail is only read once a head exists.
  if (!*ppHead) {
    *ppHead = node;
  } else {
    (*ppTail)->pNext = node;
  }
  *ppTail = node;
  return 0;
}
