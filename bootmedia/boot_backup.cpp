#define KEST_UNIT "updater"  // log unit: starts every log line of this file
// Backup of the boot images that the update replaces.
//
// The backup is what a rollback or the repair of an interrupted install puts
// back, so it is never made worse: it is built under a temporary name and
// put in place only when complete, and a backup that verifies against its
// checksum file is kept when the boot partition does not verify (torn by a
// killed install) or already holds the patch's images (a restarted update).
// From a boot set that verifies, every file its checksum file lists is
// backed up with it, so that the backup verifies on its own.
#include "updt_log.h"
#include "updt_exec.h"
#include "kest_boot.h"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"
#include "updt_settings.h"

#include <kestcore.h>

#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char kBuilding[] = KEST_BOOT_BACKUP_DIR ".new";

// Copies dirFd/name into toFd/name; 0 or -1.
int CopyInto(int fromFd, const char *name, int toFd) {
  vlibc::UniqueFd src(UPDTOpenRegularAt(fromFd, name));
  if (src.get() < 0) return -1;
  struct stat st;
  if (::fstat(src.get(), &st) != 0) return -1;
  return kestfiles::ReplaceFile(toFd, name, src.get(), st.st_mode & 0755);
}

// True when the boot partition already holds the patch's required images
// (the current directory is the update patch directory).
bool HoldsPatchImages(const KEST_BOOT_IMAGE *table, int count, int bootFd) {
  for (int i = 0; i < count; ++i) {
    const KEST_BOOT_IMAGE &e = table[i];
    if (!e.required || e.present != 1) continue;
    vlibc::UniqueFd a(UPDTOpenRegularAt(AT_FDCWD, e.file)), b(UPDTOpenRegularAt(bootFd, e.name));
    if (a.get() < 0 || b.get() < 0) return false;
    char x[65536], y[65536];
    for (off_t off = 0;;) {
      ssize_t n = ::pread(a.get(), x, sizeof(x), off), m = ::pread(b.get(), y, sizeof(y), off);
      if (n != m || n < 0) return false;
      if (n == 0) break;
      if (std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
      off += n;
    }
  }
  return true;
}

int Backup(const UpdtRunSettings &ctx, const KEST_BOOT_IMAGE *table, int count) {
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
  if (volFd.get() < 0 || boot.get() < 0) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    return -1;
  }
  const bool backupVerifies = exists && KESTChecksumFileVerify(dir.c_str()) == 0;
  // A small update never rebuilds the checksum file, so its boot set is
  // judged only when there is a backup that verifies to protect.
  const bool setVerifies =
      (backupVerifies || !ctx.smallUpdate) && KESTChecksumFileVerify(KEST_BOOT_MOUNT_POINT) == 0;
  if (backupVerifies && (!setVerifies || HoldsPatchImages(table, count, boot.get()))) {
    UPDT_LOG("boot partition %s: the backup in %s that verifies is kept",
             setVerifies ? "already holds the patch's images" : "does not verify", dir.c_str());
    return 0;
  }
  kestfiles::RemoveTree(volFd.get(), kBuilding);
  if (::mkdirat(volFd.get(), kBuilding, 0700) != 0) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    return -1;
  }
  vlibc::UniqueFd out(::openat(volFd.get(), kBuilding, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool ok = out.get() >= 0;
  if (ok && exists && !setVerifies) {
    // Nothing better to go by: an older backup's files that this run does
    // not copy again stay in it.
    vlibc::UniqueFd old(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (old.get() >= 0) {
      for (const std::string &name : kestfiles::RegularFiles(old.get())) CopyInto(old.get(), name.c_str(), out.get());
    }
  }
  std::vector<std::string> copied;
  for (int i = 0; ok && table != nullptr && i < count; ++i) {
    const KEST_BOOT_IMAGE &e = table[i];
    if (e.present != 1) continue;
    if (CopyInto(boot.get(), e.name, out.get()) == 0) {
      copied.emplace_back(e.name);
    } else if (e.required) {
      const std::string cmd = std::string("cp -f ") + KEST_BOOT_MOUNT_POINT + "/" + e.name + " " + dir + "/" + e.name;
      UPDT_LOG("fail to backup images. %s", cmd.c_str());
      ok = false;
    }
  }
  if (ok && setVerifies) {
    const std::vector<std::string> listed = kestfiles::ChecksumNames(boot.get());
    for (size_t i = 0; ok && i <= listed.size(); ++i) {
      const char *name = i < listed.size() ? listed[i].c_str() : KEST_CHECKSUM_FILE;
      if (std::find(copied.begin(), copied.end(), name) != copied.end()) continue;
      if (CopyInto(boot.get(), name, out.get()) != 0) {
        UPDT_LOG("fail to backup images. cp -f %s/%s %s/%s", KEST_BOOT_MOUNT_POINT, name, dir.c_str(), name);
        ok = false;
      }
    }
  }
  if (ok && (::fsync(out.get()) != 0 || kestfiles::ReplaceDir(volFd.get(), kBuilding, KEST_BOOT_BACKUP_DIR) != 0)) {
    UPDT_LOG("fail to create %s.", KEST_BOOT_BACKUP_DIR);
    ok = false;
  }
  if (!ok) {
    kestfiles::RemoveTree(volFd.get(), kBuilding);
    return -1;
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
