// Keeps a row whose location shares a bit with *mask. A null mask drops every row, and a null row
// aborts.
#define KEST_UNIT "vol_tab_location_filter"
// Row filter by location bit.
#include <keststorage.h>

extern "C" int VolTabLocationFilter(const VOL_TAB *row, void *mask) {
  if (row == nullptr) return VOL_TAB_FILTER_ABORT;
  int bits = mask != nullptr ? *static_cast<const int *>(mask) : 0;
  return (row->location & static_cast<uint32_t>(bits)) ? VOL_TAB_FILTER_KEEP : VOL_TAB_FILTER_DROP;
}
