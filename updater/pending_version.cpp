// Run-mode operations that are not part of this build yet. Each fails loudly
// with a clear message and a non-zero result; nothing pretends success.
#include "updt_modes.h"
#include "updt_version.h"

#include <syslog.h>

namespace {
int NotAvailable(const char *what) {
  syslog(LOG_ERR, "%s:%d %s is not available in this build", KEST_UNIT, __LINE__, what);
  return -1;
}
}  // namespace

int UPDTSystemVersionRead(const char *, UpdtSystemVersion *, int *err) {
  *err = UPDT_ERR_SYSTEM_VERSION;
  return NotAvailable("system version reader");
}
int UPDTPatchVersionRead(const char *, UpdtPatchVersion *, int *err) {
  *err = UPDT_ERR_PATCH_VERSION;
  return NotAvailable("patch version reader");
}
int UPDTVersionCheck(const UpdtSystemVersion *, const UpdtPatchVersion *, int, int, int *err) {
  *err = UPDT_ERR_PATCH_VERSION;
  return NotAvailable("version comparison");
}
