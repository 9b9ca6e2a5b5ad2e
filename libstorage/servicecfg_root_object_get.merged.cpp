// Builds a service's effective configuration by laying the override layer and then the runtime
// layer over the default one. Each layer replaces whole top-level members, so runtime wins:
// default auto_start "yes" with override "no" gives "no". A missing default fails the call; a
// layer that yields null is skipped.
#define KEST_UNIT "servicecfg_root_object_get"
#include "servicecfg_internal.h"

extern "C" json_object *ServiceCfgRootObjectGet(const char *szServ) {
  try {
    if (!szServ) {
      SERVICECFG_LOG_BADARG("((void *)0) != szServ");
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return nullptr;
    }
    servicecfg::JsonRef base(ServiceCfgRootObjectGetByType(szServ, SERVICECFG_TYPE_DEFAULT));
    if (!base) return nullptr;
    for (int type : {SERVICECFG_TYPE_OVERRIDE, SERVICECFG_TYPE_RUNTIME}) {
      servicecfg::JsonRef layer(ServiceCfgRootObjectGetByType(szServ, type));
      if (layer) ServiceCfgObjectMerge(layer.get(), base.get());
    }
    return base.release();
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
}
