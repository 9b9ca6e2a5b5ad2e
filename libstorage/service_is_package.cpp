// A service is a package only when is_package in the merged view reads exactly "yes"; an absent
// key, a failure or any other value answers 0.
#define KEST_UNIT "service_is_package"
#include "servicecfg_internal.h"

#include <cstring>

extern "C" int KESTServiceIsPackage(const char *szService) {
  if (!szService) {
    SERVICECFG_LOG_BADARG("((void *)0) != szService");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return 0;
  }
  char value[32] = "";
  return ServiceCfgStringValueGet(szService, "is_package", value, sizeof(value)) == 1 && strcmp(value, "yes") == 0;
}
