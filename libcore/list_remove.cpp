// Takes an item out of a list by index and returns its string. Only the item's pointer slot goes
// back to free; the string's bytes stay in the block, so the returned pointer stays readable.
#define KEST_UNIT "list_remove"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API const char *VLIBCSzListRemove(VLIBCSzList *list, int index) {
  if (!list || list->count <= 0 || index < 0 || index >= list->count) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  const char *s = list->items[index];
  --list->count;
  list->free += vlibc::kItemSize;
  // Closes the hole: with count 5 and index 1, count becomes 4 and the 3 pointers after index move
  // down one.
  std::memmove(&list->items[index], &list->items[index + 1],
               sizeof(char *) * (size_t)(list->count - index));
  return s;
}
