#define KEST_UNIT "servicecfg_object_merge"
#include "servicecfg_internal.h"

extern "C" void ServiceCfgObjectMerge(json_object *src, json_object *dst) {
  if (src == dst) return;  // nothing to lay over; deleting would free src's members
  if (!json_object_is_type(src, json_type_object) || !json_object_is_type(dst, json_type_object)) return;
  json_object_object_foreach(src, key, val) {
    json_object_object_del(dst, key);
    json_object_object_add(dst, key, json_object_get(val));
  }
}
