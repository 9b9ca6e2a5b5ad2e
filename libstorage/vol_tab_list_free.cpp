#define KEST_UNIT "vol_tab_list_free"
// Releases a chain of volume table rows.
#include <keststorage.h>

#include <cstdlib>

extern "C" void VolTabListFree(VOL_TAB *list) {
  while (list != nullptr) {
    VOL_TAB *next = list->next;
    std::free(list);
    list = next;
  }
}
