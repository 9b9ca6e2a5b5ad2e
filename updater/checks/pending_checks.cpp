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

int CheckPackageSizeFullVolume(void) { return NotAvailable("full compatibility check"); }
