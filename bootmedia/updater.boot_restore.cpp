// Puts the backed-up boot images back after a failed install.
#include "updt_log.h"
#include "kest_boot.h"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"
#include "updt_settings.h"

#include <kestcore.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

struct Fd {
  int fd;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Each image goes back whole: a kill during the restore leaves it old or
// new, and the install marker has the restore redone.
int Restore(const KEST_BOOT_IMAGE *table, int count) {
  int overall = 0;
  const std::string dir = std::string(g_updt.volume) + "/" + KEST_BOOT_BACKUP_DIR;
  Fd backupFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd boot(kestfiles::OpenBootDir());
  for (int i = 0; table != nullptr && i < count; ++i) {
    const KEST_BOOT_IMAGE &e = table[i];
    if (e.present != 1) {
      UPDT_LOG("Skip restoring [%s]", e.name);
      continue;
    }
    UPDT_LOG("Restoring [%s]", e.name);
    const std::string backup = dir + "/" + e.name;
    const std::string target = std::string(KEST_BOOT_MOUNT_POINT) + "/" + e.name;
    int r;
    Fd src(backupFd.fd >= 0 ? kestfiles::OpenRegular(backupFd.fd, e.name) : -1);
    if (src.fd >= 0 || (backupFd.fd >= 0 && ::faccessat(backupFd.fd, e.name, F_OK, AT_SYMLINK_NOFOLLOW) == 0)) {
      struct stat st;
      r = src.fd >= 0 && boot.fd >= 0 && ::fstat(src.fd, &st) == 0 &&
                  kestfiles::ReplaceFile(boot.fd, e.name, src.fd, st.st_mode & 0755) == 0
              ? 0
              : 1;
      UPDT_LOG("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), r);
    } else if (e.required) {
      // Every boot set has this image: without a backup of it, the one on
      // the boot partition is the best there is.
      UPDT_LOG("No backup of required image [%s]: [%s] left in place", backup.c_str(), target.c_str());
      r = -1;
    } else {
      // The image did not exist before the update.
      r = boot.fd >= 0 ? ::unlinkat(boot.fd, e.name, 0) : -1;
      if (r == 0) ::fsync(boot.fd);
      UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), r);
    }
    if (r != 0) {
      UPDT_LOG("Restore [%s] fail, remove it from kestboot", e.name);
      overall = -1;
    }
  }
  if (boot.fd >= 0) ::syncfs(boot.fd);
  return overall;
}

}  // namespace

int KESTBootRestoreImages(const KEST_BOOT_IMAGE *table, int count) {
  try {
    return Restore(table, count);
  } catch (...) {
    return -1;
  }
}
