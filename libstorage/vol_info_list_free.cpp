#define KEST_UNIT "vol_info_list_free"
// Releases a chain of volume records.
#include <keststorage.h>

#include <cstdlib>

extern "C" void VolInfoListFree(VOL_INFO *list) {
  while (list != nullptr) {
    VOL_INFO *next = list->next;
    std::free(list);
    list = next;
  }
}
