// Reads the cluster's state and the running and compatible version numbers, then prepares this
// host for an update. CCCHostUpgradePrepare first stops when the cluster is already in an
// incompatible upgrade. Otherwise it compares versions and takes either the compatible path
// (guests shut down) or the incompatible path (an upgrade-prepare program runs). Both paths end by
// clearing the tool's boot-up flag once they succeed. Files under the package folder are looked
// for on every call, so a missing program changes the path at run time.
#define KEST_UNIT "ccc"
#include "updt_log.h"
#include "updt_exec.h"
#include "updt_tmp.h"
#include "ccc.h"

#include <kestcore/err.h>
#include <kestcore/file.h>
#include <kestcore/priv.h>
#include <kestcore/proc.h>

#include <cstdlib>
#include <syslog.h>

// The privilege section's lines carry this unit's name like every other line.
#define CCC_ENTER(u, g) (ENTERCriticalSection)(&(u), &(g), KEST_UNIT, __LINE__)
#define CCC_LEAVE(u, g) (LEAVECriticalSection)((u), (g), KEST_UNIT, __LINE__)

namespace {

// Text that is not a number, and an empty string, give 0; digits after a leading number are
// ignored.
int Decimal(const char *s) { return static_cast<int>(strtol(s, nullptr, 10)); }

}  // namespace

extern "C" int CCCIsRunning(void) {
  uid_t u;
  gid_t g;
  // ENTER fills u and g with the ids to restore, and LEAVE must get the same pair back before
  // returning, so nothing may return between the two calls.
  CCC_ENTER(u, g);
  int ret = VLIBCFileCheckKeyValue(CCC_INFO_CONF, "runccc", "yes", 0);
  CCC_LEAVE(u, g);
  return ret;
}

extern "C" int CCCIsIncompatibleUpgrading(void) {
  uid_t u;
  gid_t g;
  CCC_ENTER(u, g);
  int ret = VLIBCFileIsRegular(CCC_INCOMPATIBLE_MARKER);
  CCC_LEAVE(u, g);
  return ret;
}

extern "C" int CCCCurrentVersionGet(int *pBuild, int *pSmallfix) {
  if (!pBuild || !pSmallfix) {
    UPDT_LOG("error parameter");
    return -1;
  }
  char build[64] = "";
  char smallfix[16] = "";
  if (VLIBCFileGetKeyValue(CCC_SYSTEM_VERSION, "buildnumber", build, sizeof(build), 0) < 0) {
    UPDT_LOG("Get buildnumber fail[" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
    return -1;
  }
  if (VLIBCFileGetKeyValue(CCC_SYSTEM_VERSION, "smallfixnumber", smallfix, sizeof(smallfix), 0) < 0) {
    UPDT_LOG("Get smallfixnumber fail[" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
    // An unreadable small-fix number is not fatal: the empty buffer makes it 0.
    smallfix[0] = '\0';
  }
  *pBuild = Decimal(build);
  *pSmallfix = Decimal(smallfix);
  return 0;
}

extern "C" int CCCCompatibleVersionGet(int *pBuild, int *pSmallfix) {
  if (!pBuild || !pSmallfix) {
    UPDT_LOG("error parameter");
    return -1;
  }
  *pBuild = CCC_COMPATIBLE_BUILD;
  *pSmallfix = CCC_COMPATIBLE_SMALLFIX;
  char build[64] = "";
  char smallfix[16] = "";
  // The override lives in /tmp: it counts only when root made it (and is
  // read from the descriptor that was checked, bounded in size).
  if (UPDTTmpMarkerGetKeyValue(CCC_COMPAT_OVERRIDE, "vernum_compatible", build, sizeof(build)) > 0 &&
      UPDTTmpMarkerGetKeyValue(CCC_COMPAT_OVERRIDE, "critnum_compatible", smallfix, sizeof(smallfix)) > 0) {
    *pBuild = Decimal(build);
    *pSmallfix = Decimal(smallfix);
    UPDT_LOG("use compatibility.record.overwrite.qc %d:%d", *pBuild, *pSmallfix);
  }
  return 0;
}

extern "C" int CCCVersionCompatibilityCheck(void) {
  int build = 0, smallfix = 0, compBuild = 0, compSmallfix = 0;
  if (CCCCurrentVersionGet(&build, &smallfix) < 0) return CCC_VERSION_UNREADABLE;
  if (CCCCompatibleVersionGet(&compBuild, &compSmallfix) < 0) return CCC_VERSION_UNREADABLE;
  // The build number decides alone when the two differ. Example: running 23600:0 against 23527:0
  // is compatible; running 23527:0 against 23527:0 is compatible too, because only a strictly
  // lower small-fix number is incompatible.
  if (build != compBuild) return build < compBuild ? CCC_INCOMPATIBLE : CCC_COMPATIBLE;
  return smallfix < compSmallfix ? CCC_INCOMPATIBLE : CCC_COMPATIBLE;
}

namespace {

// Clears the cluster tool's boot-up flag; its exit status does not matter.
int Finish() {
  if (VLIBCFileIsRegular(CCC_TOOL)) UPDTRunSimple(CCC_TOOL, "--bootup-init-flag-remove", nullptr, nullptr, nullptr);
  return CCC_PREPARE_DONE;
}

int CompatiblePath() {
  UPDT_LOG("New version KOS is compatible with current cluster");
  UPDT_LOG("Start to shutdown guests before upgrading");
  if (VLIBCFileIsRegular(CCC_GUEST)) {
    if (UPDTRunSimple(CCC_GUEST, "-S", nullptr, nullptr, nullptr) < 0)
      UPDT_LOG("Failed to shutdown guests before upgrading");
  } else {
    UPDT_LOG("Failed to exec %s, file not exist", CCC_GUEST);
  }
  return Finish();
}

int IncompatiblePath() {
  UPDT_LOG("New version KOS is INCOMPATIBLE");
  int ret;
  // The system copy wins over the package copy, and the package copy over the tool's option; only
  // the first one found runs.
  if (VLIBCFileIsRegular(CCC_UPGRADE_PREPARE_SYSTEM)) {
    ret = UPDTRunSimple(CCC_UPGRADE_PREPARE_SYSTEM, nullptr, nullptr, nullptr, nullptr);
  } else if (VLIBCFileIsRegular(CCC_UPGRADE_PREPARE_PACKAGE)) {
    ret = UPDTRunSimple(CCC_UPGRADE_PREPARE_PACKAGE, nullptr, nullptr, nullptr, nullptr);
  } else if (VLIBCFileIsRegular(CCC_TOOL)) {
    ret = UPDTRunSimple(CCC_TOOL, "--kos-upgrade-prepare", nullptr, nullptr, nullptr);
  } else {
    UPDT_LOG("Failed to find upgrade prepare binary");
    UPDT_LOG("CCC upgrade prepare failed");
    return CCC_PREPARE_NO_PROGRAM;
  }
  // A program that could not be run counts like one that is missing.
  if (ret < 0) {
    UPDT_LOG("CCC upgrade prepare failed");
    return CCC_PREPARE_NO_PROGRAM;
  }
  // A positive exit status goes back to the caller unchanged, and the boot-up flag is then left in
  // place.
  if (ret > 0) {
    UPDT_LOG("CCC upgrade prepare result[%d]", ret);
    return ret;
  }
  UPDT_LOG("CCC upgrade prepare success");
  return Finish();
}

}  // namespace

extern "C" int CCCHostUpgradePrepare(void) {
  UPDT_LOG("CCC host upgrade preparing...");
  if (CCCIsIncompatibleUpgrading()) {
    UPDT_LOG("Cluster is already under incompatible upgrading...");
    return CCC_PREPARE_ALREADY_INCOMPATIBLE;
  }
  int check = CCCVersionCompatibilityCheck();
  // The force marker is looked at even when the versions could not be read, so it also wins over
  // CCC_VERSION_UNREADABLE.
  if (UPDTTmpMarkerExists(CCC_FORCE_INCOMPATIBLE) || check == CCC_INCOMPATIBLE) return IncompatiblePath();
  if (check == CCC_COMPATIBLE) return CompatiblePath();
  UPDT_LOG("Failed to check compatible version");
  return -1;
}

extern "C" int CCCUpgradePrepareRollback(void) {
  if (!VLIBCFileIsRegular(CCC_TOOL)) {
    UPDT_LOG("Failed to exec %s, file not exist", CCC_TOOL);
    return -1;
  }
  if (UPDTRunSimple(CCC_TOOL, "--kos-upgrade-prepare-rollback", nullptr, nullptr, nullptr) < 0) {
    UPDT_LOG("CCC upgrade prepare rollback failed");
    return -1;
  }
  // The logged result is always 0 once the tool could be run.
  UPDT_LOG("CCC upgrade prepare rollback result[%d]", 0);
  return 0;
}
