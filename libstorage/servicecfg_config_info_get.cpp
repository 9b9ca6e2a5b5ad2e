// Looks up one list item of a service in its merged configuration view and appends the strings of
// its array to the caller's list.
#define KEST_UNIT "servicecfg_config_info_get"
#include "servicecfg_internal.h"

extern "C" int KESTServiceCfgConfigInfoGet(const char *szService, int key, VLIBCSzList **ppList) {
  try {
    if (!szService || !ppList || !*ppList) {
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    const servicecfg::InfoItem *item = servicecfg::InfoItemFind(key, VLIBC_HERE);
    if (!item) return -1;
    servicecfg::JsonRef root(ServiceCfgRootObjectGet(szService));
    if (!root) return -1;
    if (!servicecfg::IsObject(root.get(), VLIBC_HERE)) return -1;
    json_object *parent = root.get();
    // Top-level items have no parent and read their member straight from the root object.
    if (item->parent) {
      if (!json_object_object_get_ex(root.get(), item->parent, &parent)) return 0;
      if (!servicecfg::IsObject(parent, VLIBC_HERE)) return -1;
    }
    if (ServiceCfgListGetFromArray(parent, item->member, ppList) < 0) return -1;
    return 0;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
