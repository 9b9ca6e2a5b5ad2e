#define KEST_UNIT "updater"  // log unit: starts every log line of this file
// Puts the backed-up boot images back after a failed install.
#include "updt_log.h"
#include "updt_exec.h"
#include "kest_boot_backup.h"
#include "updt_settings.h"

#include <kestcore.h>

#include <syslog.h>
#include <unistd.h>

#include <string>

namespace {

int Restore(const UpdtRunSettings &ctx, const KEST_BOOT_IMAGE *table, int count) {
  int overall = 0;
  for (int i = 0; table != nullptr && i < count; ++i) {
    const KEST_BOOT_IMAGE &e = table[i];
    if (e.present != 1) {
      UPDT_LOG("Skip restoring [%s]", e.name);
      continue;
    }
    UPDT_LOG("Restoring [%s]", e.name);
    const std::string backup = std::string(ctx.volume) + "/" + KEST_BOOT_BACKUP_DIR + "/" + e.name;
    const std::string target = std::string(KEST_BOOT_MOUNT_POINT) + "/" + e.name;
    int r;
    if (access(backup.c_str(), F_OK) == 0) {
      r = UPDTRunSimple("/bin/cp", "-f", backup.c_str(), target.c_str(), nullptr);
      UPDT_LOG("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), r);
    } else {
      // The image did not exist before the update.
      r = unlink(target.c_str());
      UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), r);
    }
    if (r != 0) {
      UPDT_LOG("Restore [%s] fail, remove it from kestboot", e.name);
      overall = -1;
    }
  }
  return overall;
}

}  // namespace

int KESTBootRestoreImages(const UpdtRunSettings *ctx, const KEST_BOOT_IMAGE *table, int count) {
  try {
    if (!ctx) return -1;
    return Restore(*ctx, table, count);
  } catch (...) {
    return -1;
  }
}
