#define KEST_UNIT "updater"
// Backup of the boot images that the update replaces.
//
// The backup is always the boot set as it is now: the repair of an
// interrupted install runs before this step, so nothing else is pending.
// It is built under a temporary name, compared with the boot partition and
// put in place only when complete; then the install marker records the
// print of every backed-up file, before the first image changes.
#include "updt_log.h"
#include "updt_exec.h"
#include "install_marker.h"
#include "kest_boot.h"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"

#include <kestcore/dir_tree.hpp>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr const char kBuilding[] = KEST_BOOT_BACKUP_DIR ".new";

// Copies bootFd/name into outFd/name and checks that the copy holds what the
// boot partition holds. true with the copy's print; with *missing when the
// boot partition has no such file.
bool CopyChecked(int bootFd, const char *name, int outFd, kestmarker::Print &print, bool *missing) {
  *missing = false;
  vlibc::UniqueFd src(UPDTOpenRegularAt(bootFd, name));
  if (!src) {
    *missing = errno == ENOENT;
    return false;
  }
  struct stat st;
  kestmarker::Print from;
  if (::fstat(src.get(), &st) != 0 || kestfiles::ReplaceFile(outFd, name, src.get(), st.st_mode & 0755) != 0 ||
      !kestmarker::PrintFd(src.get(), from) || !kestmarker::PrintAt(outFd, name, print)) {
    return false;
  }
  from.name = name;
  return from == print;
}

int Backup(const KEST_BOOT_RUN &ctx, const KEST_BOOT_IMAGE *table, int count) {
  const std::string vol = ctx.volume;
  const std::string dir = vol + "/" + KEST_BOOT_BACKUP_DIR;
  struct stat st;
  bool exists = ::lstat(dir.c_str(), &st) == 0;
  // The volume path comes from the command line: no shell sees it.
  if ((exists && !S_ISDIR(st.st_mode)) || UPDTRunSimple("/bin/mkdir", "-p", vol.c_str(), nullptr, nullptr) != 0) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    return -1;
  }
  vlibc::UniqueFd volFd(::open(vol.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  vlibc::UniqueFd boot(kestfiles::OpenBootDir());
  if (!volFd || !boot) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    return -1;
  }
  vlibc::RemoveTree(volFd.get(), kBuilding);
  if (::mkdirat(volFd.get(), kBuilding, 0700) != 0) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    return -1;
  }
  vlibc::UniqueFd out(::openat(volFd.get(), kBuilding, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool ok = out && ::fchmod(out.get(), 0700) == 0;
  kestmarker::Marker marker;
  marker.kind = kestmarker::kKindBackup;
  marker.patch = ctx.patchDir;
  for (int i = 0; ok && table != nullptr && i < count; ++i) {
    const KEST_BOOT_IMAGE &e = table[i];
    if (e.present != 1) continue;
    kestmarker::Print print;
    bool missing = false;
    if (CopyChecked(boot.get(), e.name, out.get(), print, &missing)) {
      marker.files.push_back(print);
    } else if (missing && !e.required) {
      // The boot partition need not hold this file yet: a rollback takes
      // away what the install adds.
      marker.absent.emplace_back(e.name);
    } else {
      const std::string cmd = std::string("cp -f ") + KEST_BOOT_MOUNT_POINT + "/" + e.name + " " + dir + "/" + e.name;
      UPDT_LOG("fail to backup images. %s", cmd.c_str());
      ok = false;
    }
  }
  if (ok && (::fsync(out.get()) != 0 || kestfiles::ReplaceDir(volFd.get(), kBuilding, KEST_BOOT_BACKUP_DIR) != 0)) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    ok = false;
  }
  if (!ok) {
    vlibc::RemoveTree(volFd.get(), kBuilding);
    return -1;
  }
  // Nothing on the boot partition changes without the marker.
  vlibc::UniqueFd markerDir = kestmarker::OpenMarkerDir(ctx, true);
  if (!markerDir || !kestmarker::Write(markerDir.get(), marker)) {
    UPDT_LOG("failed to write %s [%m]", kestmarker::MarkerPath(ctx).c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int KESTBootBackupImages(const KEST_BOOT_RUN *ctx, const KEST_BOOT_IMAGE *table, int count) {
  try {
    if (!ctx) return -1;
    return Backup(*ctx, table, count);
  } catch (...) {
    return -1;
  }
}
