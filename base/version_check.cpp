#define KEST_UNIT "updater"
// Whether a patch may be applied over a system.
#include "updt_log.h"
#include "updt_report.h"
#include "updt_version.h"

#include <kestcore/err.h>
#include <kestcore/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int32_t kFirstDirectBuild = 7321;

// The intermediate update that a system too old for this patch needs first.
const char *IntermediateSentence(int32_t release, int32_t buildnumber) {
  if (release <= 200) return "Please upgrade to KOS 2.1 first.";
  if (release <= 402) return "Please upgrade to KOS 4.3 first.";
  if (release <= 499) return "Please upgrade to KOS 5.0 first.";
  if (buildnumber <= 5564) return "Please upgrade to KOS 5.2-5565 first.";
  return "Please upgrade to KOS 6.0-7321 first.";
}

// The message file is a fixed name in /tmp that root rewrites: only a file
// root owns is kept, anything else there is replaced by a fresh one, and the
// name is opened once.
void LeaveSentence(const char *sentence) {
  UpdtTmpKvFile message(UPDT_MESSAGE_FILE, true);
  if (message.Set("extramsg", sentence, "%s=\"%s\"\n") < 0) {
    UPDT_LOG("Failed to VLIBCFileSetKeyValue[" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
  }
}

int Check(const UpdtSystemVersion *sys, const UpdtPatchVersion *patch, int networkInstall, int fromDisk,
          int *err) {
  if (sys->majorversion < 2 || patch->majorversion < 2) {
    UPDT_LOG("orgMajorVersion=%d, patch version: %d", sys->majorversion, patch->majorversion);
    *err = UPDT_ERR_MAJOR_TOO_OLD;
    return -1;
  }
  if (!networkInstall && sys->buildnumber < kFirstDirectBuild) {
    UPDT_LOG("orgKOSVersion=%d", sys->release);
    LeaveSentence(IntermediateSentence(sys->release, sys->buildnumber));
    *err = UPDT_ERR_NEED_INTERMEDIATE;
    return -1;
  }
  UPDT_LOG("orgBuildNumber = %d, newBuildNumber=%d", sys->buildnumber, patch->buildnumber);
  // A network install or a check of a system on disk may put the same build
  // back; an ordinary update must bring a newer one.
  bool newer = (networkInstall || fromDisk) ? patch->buildnumber >= sys->buildnumber
                                            : patch->buildnumber > sys->buildnumber;
  if (!newer) {
    *err = UPDT_ERR_NOT_NEWER;
    return -1;
  }
  char line[1024];
  if (sys->productversion[0] != '\0') {
    std::snprintf(line, sizeof(line), "Upgrade from version %s.%d to version %s.%d", sys->productversion,
                  sys->buildnumber, patch->productversion, patch->buildnumber);
  } else {
    std::snprintf(line, sizeof(line), "Upgrade from version %d.%d.%d.%d to version %s.%d", sys->majorversion,
                  sys->minorversion, sys->buildphase, sys->buildnumber, patch->productversion,
                  patch->buildnumber);
  }
  UPDTLogWrite(line);
  return 0;
}

}  // namespace

int UPDTVersionCheck(const UpdtSystemVersion *sys, const UpdtPatchVersion *patch, int networkInstall,
                     int fromDisk, int *err) {
  if (sys == nullptr || patch == nullptr || err == nullptr) {
    UPDT_LOG("bad parameters");
    return -1;
  }
  try {
    return Check(sys, patch, networkInstall, fromDisk, err);
  } catch (...) {
    *err = UPDT_ERR_NOT_NEWER;
    return -1;
  }
}
