// Run modes that are not part of this build yet. Each fails loudly with a
// clear message and a non-zero result; nothing pretends success.
#include "updt_modes.h"
#include "updt_version.h"

#include <syslog.h>

namespace {
// Logs to syslog that the named operation is missing from the build and always returns -1.
int NotAvailable(const char *what) {
  syslog(LOG_ERR, "%s:%d %s is not available in this build", KEST_UNIT, __LINE__, what);
  return -1;
}
}  // namespace

// NotAvailable always yields -1, so this stub always returns 1, not -1.
int UPDTRootMount(const char *) { return NotAvailable("root partition mount") == -1 ? 1 : 0; }
int UPDTUnmount(const char *) { return NotAvailable("unmount"); }
extern "C" int KESTDiskSysDevicePathGet(char *, size_t) { return NotAvailable("system device lookup"); }
int KESTBootVerifyPatch(const char *) { return NotAvailable("patch verification"); }
int KESTBiosUpdate(void) { return NotAvailable("BIOS update"); }
int KESTFactoryUpdate(void) { return NotAvailable("factory partition update"); }
int CheckPackageSizeFullVolume(void) { return NotAvailable("full compatibility check"); }
int UPDTHookRun(int) { return NotAvailable("hook runner"); }
int UPDTUpdateRun(const char *) { return NotAvailable("update sequence"); }
// Each version stub also writes its error code through err, so the caller must pass a valid
// pointer.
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
