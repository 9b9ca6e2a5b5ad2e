// A service counts as enabled when its run key is start or pause; a failure to read the key
// answers 0.
#define KEST_UNIT "service_is_enabled"
#include "servicecfg_internal.h"

extern "C" int KESTServiceIsEnabled(const char *szService) {
  if (!szService) {
    SERVICECFG_LOG_BADARG("((void *)0) != szService");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return 0;
  }
  int key = 0;
  if (KESTServiceCfgRunKeyGet(szService, &key) < 0) return 0;
  return key == SERVICE_RUNKEY_START || key == SERVICE_RUNKEY_PAUSE;
}
