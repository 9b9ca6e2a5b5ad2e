#define KEST_UNIT "updater"
// Puts the backed-up boot images back after a failed install.
#include "updt_log.h"
#include "install_marker.h"
#include "kest_boot.h"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"
#include "updt_exec.h"

#include <kestcore.h>

#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// True when dirFd/name is a regular file with the content of fd.
bool SameContent(int fd, int dirFd, const char *name) {
  vlibc::UniqueFd other(UPDTOpenRegularAt(dirFd, name));
  struct stat a, b;
  if (!other || ::fstat(fd, &a) != 0 || ::fstat(other.get(), &b) != 0 || a.st_size != b.st_size) return false;
  static char x[1 << 16], y[1 << 16];
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd, x, sizeof(x), off), m = ::pread(other.get(), y, sizeof(y), off);
    if (n < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
    off += n;
  }
}

// Each image goes back whole: a kill during the restore leaves it old or
// new, and the install marker has the restore redone.
int Restore(const KEST_BOOT_RUN &ctx, const KEST_BOOT_IMAGE *table, int count) {
  int overall = 0;
  const std::string dir = std::string(ctx.volume) + "/" + KEST_BOOT_BACKUP_DIR;
  // Only root's own backup folder is read from: another user's files never
  // reach the boot partition.
  vlibc::UniqueFd backupFd = kestmarker::OpenBackupDir(ctx);
  vlibc::UniqueFd boot(kestfiles::OpenBootDir());
  // What the backup held when it was made: a file of it that has changed
  // since is not put on the boot partition.
  kestmarker::Marker marker;
  std::string why;
  vlibc::UniqueFd markerDir = kestmarker::OpenMarkerDir(ctx, false);
  const bool marked = markerDir && kestmarker::Read(markerDir.get(), marker, why) == kestmarker::Found::Ok &&
                      marker.kind == kestmarker::kKindBackup;
  // Half of a set from a backup that changed would mix two sets: nothing is
  // restored then.
  if (marked) {
    for (const kestmarker::Print &p : marker.files) {
      if (!backupFd || !kestmarker::Matches(backupFd.get(), p)) {
        UPDT_LOG("backup [%s/%s] does not hold what was backed up: nothing restored", dir.c_str(), p.name.c_str());
        return -1;
      }
    }
  }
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
    vlibc::UniqueFd src(backupFd ? UPDTOpenRegularAt(backupFd.get(), e.name) : -1);
    if (src || (backupFd && ::faccessat(backupFd.get(), e.name, F_OK, AT_SYMLINK_NOFOLLOW) == 0)) {
      struct stat st;
      // Without room for a temporary copy the image is overwritten in
      // place: the new image's blocks go first, so the old one fits again.
      bool inPlace = false;
      // An image that already holds what was backed up is not written again.
      r = src && boot && ::fstat(src.get(), &st) == 0 &&
                  (SameContent(src.get(), boot.get(), e.name) ||
                   kestfiles::ReplaceFile(boot.get(), e.name, src.get(), st.st_mode & 0755, &inPlace) == 0)
              ? 0
              : 1;
      if (inPlace) UPDT_LOG("no room for a temporary copy of %s on the boot partition: restored in place", e.name);
      UPDT_LOG("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), r);
    } else if (e.required) {
      // Every boot set has this image: without a backup of it, the one on
      // the boot partition is the best there is.
      UPDT_LOG("No backup of required image [%s]: [%s] left in place", backup.c_str(), target.c_str());
      r = -1;
    } else {
      // The image did not exist before the update; one that the install
      // did not add either is already as it was.
      r = boot ? ::unlinkat(boot.get(), e.name, 0) : -1;
      const bool gone = r == 0 || (boot && errno == ENOENT);
      if (r == 0) ::fsync(boot.get());
      UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), r);
      if (gone) r = 0;
    }
    if (r != 0) {
      UPDT_LOG("Restore [%s] fail, remove it from kestboot", e.name);
      overall = -1;
    }
  }
  if (boot) ::syncfs(boot.get());
  return overall;
}

}  // namespace

int KESTBootRestoreImages(const KEST_BOOT_RUN *ctx, const KEST_BOOT_IMAGE *table, int count) {
  try {
    if (!ctx) return -1;
    return Restore(*ctx, table, count);
  } catch (...) {
    return -1;
  }
}
