// Writes pObj as the service's configuration for layer type, at the path ServiceCfgConfigPathGet
// builds. An unknown type fails there, before anything is written.
#define KEST_UNIT "servicecfg_root_object_set"
#include "servicecfg_internal.h"

extern "C" int ServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int type) {
  if (!szServ || !pObj) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  char path[SERVICECFG_PATH_MAX + 1];
  if (ServiceCfgConfigPathGet(type, szServ, path, sizeof(path)) < 0) return -1;
  return ServiceCfgRootObjectWrite(path, pObj);
}
