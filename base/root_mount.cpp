#define KEST_UNIT "updater_util"
// The root partition mount at /tmpRoot, shared by the disk check, the
// capacity check and the system-migration backup.
#include "updt_log.h"
#include "kest_boot.h"
#include "updt_exec.h"
#include "updt_root_mount.h"
#include "updt_settings.h"

#include <keststorage.h>
#include <keststorage/fs_info.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A refused unmount is run again this often, this far apart, before the
// file system is detached lazily.
constexpr int kUnmountTries = 5;
constexpr useconds_t kUnmountPause = 200 * 1000;

// True while another file system than its folder's is mounted at path.
bool Mounted(const char *path) {
  std::string parent(path);
  size_t slash = parent.find_last_of('/');
  parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  struct stat st, up;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && lstat(parent.c_str(), &up) == 0 && st.st_dev != up.st_dev;
}

}  // namespace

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
  const int rc = UPDTRunArgv(argv, opt);
  if (rc == 0 || !Mounted(path)) return rc;
  UPDT_LOG("fail to unmount %s, umount status %d", path, rc);
  for (int i = 1; i < kUnmountTries; ++i) {
    usleep(kUnmountPause);
    if (UPDTRunArgv(argv, opt) == 0 || !Mounted(path)) return rc;
  }
  // Still refused: what was written reaches the disk, then the tree is
  // detached from the name and goes once its last user lets go.
  sync();
  if (umount2(path, MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
    UPDT_LOG("%s detached lazily after %d refused unmounts", path, kUnmountTries);
  } else {
    UPDT_LOG("fail to detach %s, errno=%d, %s", path, errno, strerror(errno));
  }
  return rc;
}

bool UPDTIsMounted(const char *path) { return path != nullptr && Mounted(path); }
