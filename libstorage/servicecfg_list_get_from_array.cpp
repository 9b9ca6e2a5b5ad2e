// Appends the string elements of pParent's array member szKey to an existing list and returns the
// list's whole count, not the number added. Non-strings and strings already present are skipped:
// list ["a"] with array ["a","b",3] ends as ["a","b"] and returns 2.
#define KEST_UNIT "servicecfg_list_get_from_array"
#include "servicecfg_internal.h"

extern "C" int ServiceCfgListGetFromArray(json_object *pParent, const char *szKey, VLIBCSzList **ppList) {
  if (!pParent || !szKey || !ppList || !*ppList) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  json_object *arr = nullptr;
  // A missing member, or one that is not an array, is not an error: the list stays as it is and 0
  // is returned.
  if (!json_object_object_get_ex(pParent, szKey, &arr) || !json_object_is_type(arr, json_type_array)) return 0;
  size_t n = json_object_array_length(arr);
  for (size_t i = 0; i < n; ++i) {
    json_object *el = json_object_array_get_idx(arr, i);
    if (!json_object_is_type(el, json_type_string)) continue;
    const char *s = json_object_get_string(el);
    if (VLIBCSzListFind(*ppList, s) >= 0) continue;
    if (VLIBCSzListPush(ppList, s) < 0) return -1;
  }
  return (*ppList)->count;
}
