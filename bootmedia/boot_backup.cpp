#define KEST_UNIT "updater"  // log unit: starts every log line of this file
// Backup of the boot images that the update replaces.
#include "updt_log.h"
#include "updt_exec.h"
#include "kest_boot_backup.h"
#include "updt_settings.h"

#include <kestcore.h>

#include <syslog.h>

#include <string>

namespace {

int Backup(const UpdtRunSettings &ctx, const KEST_BOOT_IMAGE *table, int count) {
  const std::string dir = std::string(ctx.volume) + "/" + KEST_BOOT_BACKUP_DIR;
  // The volume path comes from the command line: no shell sees it.
  int r = UPDTRunSimple("/bin/mkdir", "-p", dir.c_str(), nullptr, nullptr);
  if (r != 0 && r != 17) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    return -1;
  }
  for (int i = 0; table != nullptr && i < count; ++i) {
    const KEST_BOOT_IMAGE &e = table[i];
    if (e.present != 1) continue;
    const std::string src = std::string(KEST_BOOT_MOUNT_POINT) + "/" + e.name;
    const std::string dst = dir + "/" + e.name;
    if (UPDTRunSimple("/bin/cp", "-f", src.c_str(), dst.c_str(), nullptr) != 0 && e.required) {
      const std::string cmd = "cp -f " + src + " " + dst;
      UPDT_LOG("fail to backup images. %s", cmd.c_str());
      return -1;
    }
  }
  return 0;
}

}  // namespace

int KESTBootBackupImages(const UpdtRunSettings *ctx, const KEST_BOOT_IMAGE *table, int count) {
  try {
    if (!ctx) return -1;
    return Backup(*ctx, table, count);
  } catch (...) {
    return -1;
  }
}
