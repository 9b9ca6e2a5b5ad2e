#define KEST_UNIT "vol_info_list_sort"
// Orders volume records by volume number.
#include <keststorage.h>

extern "C" VOL_INFO *VolInfoListSort(VOL_INFO *list) {
  // Insertion by relinking: stable, so volumes with the same number keep
  // their order, and no record is copied.
  VOL_INFO *sorted = nullptr;
  while (list != nullptr) {
    VOL_INFO *node = list;
    list = list->next;
    VOL_INFO **at = &sorted;
    while (*at != nullptr && (*at)->volNum <= node->volNum) at = &(*at)->next;
    node->next = *at;
    *at = node;
  }
  return sorted;
}
