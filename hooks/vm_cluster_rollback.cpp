// When CCCIsRunning returns nonzero, asks CCCUpgradePrepareRollback to undo upgrade preparation,
// logging any failure code and returning -1.
#define KEST_UNIT "updater_hook_post_lib"
#include "updt_hook.h"

#include "ccc.h"

#include <syslog.h>

extern "C" int UPDTHookVmClusterRollback(void) {
  if (CCCIsRunning() == 0) return 0;
  int rc = CCCUpgradePrepareRollback();
  if (rc != 0) {
    syslog(LOG_ERR, "%s:%d Failed to rollback upgrade prepare, ret: %d", KEST_UNIT, __LINE__, rc);
    return -1;
  }
  return 0;
}
