// Replaces one list item of a service in the single layer that owns it. That layer alone is read
// and its member is deleted. When the list has strings, a new array is built and attached, and
// then the whole layer object is written back through ServiceCfgRootObjectSet.
#define KEST_UNIT "servicecfg_config_info_set"
#include "servicecfg_internal.h"

extern "C" int KESTServiceCfgConfigInfoSet(const char *szService, int key, const VLIBCSzList *pList) {
  try {
    if (!szService) {
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    const servicecfg::InfoItem *item = servicecfg::InfoItemFind(key, VLIBC_HERE);
    if (!item) return -1;
    // Only the item's own layer: the others must stay as they are.
    servicecfg::JsonRef root(ServiceCfgRootObjectGetByType(szService, item->type));
    if (!root) {
      VLIBC_LOG(LOG_ERR, "Failed to get json object for set service config info");
      return -1;
    }
    if (!servicecfg::IsObject(root.get(), VLIBC_HERE)) return -1;
    json_object *parent = root.get();
    if (item->parent) {
      if (!json_object_object_get_ex(root.get(), item->parent, &parent) ||
          !json_object_is_type(parent, json_type_object)) {
        // A parent that is missing or is no object is replaced by a fresh empty object, so the
        // item can always be attached.
        parent = json_object_new_object();
        if (!parent || json_object_object_add(root.get(), item->parent, parent) < 0) {
          json_object_put(parent);
          VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
          return -1;
        }
      }
    }
    // Deleting first means a null or empty list leaves the member absent, while a non-empty one
    // replaces it wholesale.
    json_object_object_del(parent, item->member);
    if (pList && pList->count > 0) {
      servicecfg::JsonRef arr(json_object_new_array());
      if (!arr) {
        VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
        return -1;
      }
      for (int i = 0; i < pList->count; ++i) {
        const char *s = VLIBCSzListGet(pList, i);
        // A null list entry is written as an empty string, so the array keeps the list's length.
        json_object *js = json_object_new_string(s ? s : "");
        if (!js || json_object_array_add(arr.get(), js) < 0) {
          json_object_put(js);
          VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
          return -1;
        }
      }
      if (json_object_object_add(parent, item->member, arr.get()) < 0) {
        VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
        return -1;
      }
      // json_object_object_add took over the array's reference, so the local owner must not put it
      // again.
      arr.release();
    }
    return ServiceCfgRootObjectSet(szService, root.get(), item->type) < 0 ? -1 : 0;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
