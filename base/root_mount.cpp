#define KEST_UNIT "updater_util"  // log unit: starts every log line of this file
// The root partition mount at /tmpRoot, shared by the disk check, the
// capacity check and the system-migration backup.
#include "updt_log.h"
#include "kest_boot.h"
#include "updt_exec.h"
#include "updt_root_mount.h"
#include "updt_settings.h"

#include <keststorage.h>
#include <keststorage/fs_info.hpp>

#include <syslog.h>

#include <cstring>

int UPDTRootMount(const char *device) {
  const char *mnt = UPDT_ROOT_MOUNT;
  if (!device || !*device) {
    UPDT_LOG("mount root partition failed. devPath=%s, path=%s", device ? device : "", mnt);
    return -1;
  }
  // A root-owned folder in "/", checked all the same before root mounts
  // the system partition there.
  if (KESTMountPointClear(mnt) != 0) return 1;
  {
    const char *argv[] = {"/bin/mkdir", "-p", "-m", "0755", mnt, nullptr};
    UpdtExecOptions opt;
    opt.stdoutFd = -1;
    opt.stderrFd = -1;
    int rc = UPDTRunArgv(argv, opt);
    if (rc != 0) {
      UPDT_LOG("fail to make directory :%s", mnt);
      return rc;
    }
  }
  if (KESTMountPointCheck(mnt) != 0) return 1;
  keststorage::OwnedFsInfo info;
  if (FSInfoGet(mnt, info.addr()) == 1 && info && std::strcmp(info->szDevice, device) == 0) {
    UPDT_LOG("already mounted. dev=%s, path=%s", device, mnt);
    return 0;
  }
  const char *argv[] = {"/bin/mount", device, mnt, nullptr};
  UpdtExecOptions opt;
  int rc = UPDTRunArgv(argv, opt);
  if (rc != 0) {
    UPDT_LOG("mount root partition failed. devPath=%s, path=%s", device, mnt);
    return rc;
  }
  return 0;
}

int UPDTUnmount(const UpdtRunSettings &ctx, const char *path) {
  char cmd[1024];
  const char *flag = ctx.networkInstall ? "-f" : "-R";
  if (!path || !UPDTFormat(cmd, sizeof(cmd), "/bin/umount %s %s", flag, path)) {
    UPDT_LOG("command too long, not run: [%s]", path ? cmd : "(null)");
    return -1;
  }
  const char *argv[] = {"/bin/umount", flag, path, nullptr};
  UpdtExecOptions opt;
  return UPDTRunArgv(argv, opt);
}
