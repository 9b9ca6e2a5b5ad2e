// Builds the path of one service's configuration file for a layer: type picks the default,
// override or runtime folder, and the result is "<folder>/<szServ>.cfg". For example, type
// SERVICECFG_TYPE_OVERRIDE with szServ "ftp" gives SERVICECFG_OVERRIDE_DIR followed by "/ftp.cfg".
#define KEST_UNIT "servicecfg_config_path_get"
#include "servicecfg_internal.h"

#include <cstdio>

extern "C" int ServiceCfgConfigPathGet(int type, const char *szServ, char *szPath, int cbPath) {
  if (!szServ) {
    SERVICECFG_LOG_BADARG("((void *)0) != szServ");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!szPath) {
    SERVICECFG_LOG_BADARG("((void *)0) != szPath");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  if (cbPath < 1) {
    SERVICECFG_LOG_BADARG("0 < cbPath");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  const char *dir = nullptr;
  switch (type) {
    case SERVICECFG_TYPE_DEFAULT: dir = SERVICECFG_DEFAULT_DIR; break;
    case SERVICECFG_TYPE_OVERRIDE: dir = SERVICECFG_OVERRIDE_DIR; break;
    case SERVICECFG_TYPE_RUNTIME: dir = SERVICECFG_RUNTIME_DIR; break;
    // An unknown type raises VLIBC_ERR_BAD_PARAMETER without logging and leaves szPath as it was.
    default:
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
  }
  snprintf(szPath, static_cast<size_t>(cbPath), "%s/%s.cfg", dir, szServ);
  return 0;
}
