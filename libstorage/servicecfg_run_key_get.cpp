// Derives a service's run key from its merged "auto_start" and "pause" strings. "yes" gives START,
// or PAUSE when pause is also "yes"; "no" gives STOP; "pause" gives PAUSE; any other value raises
// VLIBC_ERR_BAD_FORMAT.
#define KEST_UNIT "servicecfg_run_key_get"
#include "servicecfg_internal.h"

#include <cstring>

extern "C" int KESTServiceCfgRunKeyGet(const char *szService, int *pRunKey) {
  if (!szService || !pRunKey) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // Six bytes: longer values are compared on their first five characters.
  char autoStart[6] = "";
  char pause[6] = "";
  // auto_start is required, so a missing key (result 0) fails as well. pause may be missing, and
  // then it stays empty; a value such as "paused" is read as "pause".
  if (ServiceCfgStringValueGet(szService, "auto_start", autoStart, sizeof(autoStart)) <= 0) return -1;
  if (ServiceCfgStringValueGet(szService, "pause", pause, sizeof(pause)) < 0) return -1;
  if (strcmp(autoStart, "yes") == 0) {
    *pRunKey = strcmp(pause, "yes") == 0 ? SERVICE_RUNKEY_PAUSE : SERVICE_RUNKEY_START;
  } else if (strcmp(autoStart, "no") == 0) {
    *pRunKey = SERVICE_RUNKEY_STOP;
  } else if (strcmp(autoStart, "pause") == 0) {
    *pRunKey = SERVICE_RUNKEY_PAUSE;
  } else {
    VLIBC_RAISE(VLIBC_ERR_BAD_FORMAT);
    return -1;
  }
  return 0;
}
