#define KEST_UNIT "updater"  // log unit: starts every log line of this file
// The install marker and the repair of a boot partition whose install was
// interrupted (the updater killed, or the power cut, while it changed the
// boot images).
#include "updt_log.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"
#include "updt_exec.h"
#include "kest_boot_image.h"
#include "updt_settings.h"

#include <kestcore/atomic_file.hpp>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using vlibc::UniqueFd;

constexpr const char kPatchKey[] = "patch=";
constexpr const char kSumsKey[] = "sums=";
constexpr const char kBackupKey[] = "backup=";

// What the marker says about the interrupted install.
struct Marker {
  std::string patch;  // update patch directory
  std::string sums;   // fingerprint of its checksum.kest
  bool backup = true; // a backup was made first (not a group update)
};

// Fingerprint (FNV-1a, 64 bits) of the current directory's checksum.kest:
// tells the patch whose install was interrupted from a later one in the same
// directory.
std::string PatchFingerprint() {
  UniqueFd fd(UPDTOpenRegularAt(AT_FDCWD, KEST_CHECKSUM_FILE));
  if (!fd) return "";
  uint64_t h = 1469598103934665603ULL;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof(buf))) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(buf[i]);
      h *= 1099511628211ULL;
    }
  }
  if (n < 0) return "";
  char out[32];
  std::snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string Value(const std::string &text, const char *key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, std::strlen(key), key) == 0) return text.substr(at + std::strlen(key), end - at - std::strlen(key));
    at = end + 1;
  }
  return "";
}

UniqueFd OpenVolume(const UpdtRunSettings &ctx) { return UniqueFd(::open(ctx.volume, O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// The marker; false when there is none that only root could have written.
bool ReadMarker(int volFd, Marker &m) {
  UniqueFd fd(UPDTOpenRegularAt(volFd, KEST_BOOT_INSTALL_MARKER));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0 || st.st_nlink != 1) return false;
  char buf[2048];
  ssize_t n = ::pread(fd.get(), buf, sizeof(buf) - 1, 0);
  if (n < 0) return false;
  buf[n] = '\0';
  const std::string text(buf);
  m.patch = Value(text, kPatchKey);
  m.sums = Value(text, kSumsKey);
  m.backup = Value(text, kBackupKey) != "0";
  return true;
}

int Verify(const char *dir) { return KESTChecksumFileVerify(dir) == 0 ? 0 : -1; }

// Every file of the backup's checksum file (or, when it has none that
// verifies, every file of the backup), then the checksum file itself.
bool RestoreWhole(int backupFd, int bootFd, bool verified) {
  for (const std::string &name : verified ? kestfiles::ChecksumNames(backupFd) : kestfiles::RegularFiles(backupFd)) {
    if (name == KEST_CHECKSUM_FILE) continue;
    UniqueFd src(UPDTOpenRegularAt(backupFd, name.c_str()));
    if (!src || kestfiles::ReplaceFile(bootFd, name.c_str(), src.get(), 0755) != 0) return false;
  }
  UniqueFd sums(UPDTOpenRegularAt(backupFd, KEST_CHECKSUM_FILE));
  if (!sums) return !verified;
  return kestfiles::ReplaceFile(bootFd, KEST_CHECKSUM_FILE, sums.get(), 0644) == 0;
}

bool CompleteFromPatch(const UpdtRunSettings &ctx) {
  KEST_BOOT_IMAGE table[KEST_BOOT_IMAGE_COUNT];
  KESTBootImageTableCopy(table, KEST_BOOT_IMAGE_COUNT);
  return KESTBootInitPatch(table, KEST_BOOT_IMAGE_COUNT) == 0 &&
         KESTBootInstallPatch(&ctx, table, KEST_BOOT_IMAGE_COUNT, 0) == 0 && Verify(KEST_BOOT_MOUNT_POINT) == 0;
}

int Repair(const UpdtRunSettings &ctx) {
  UniqueFd vol = OpenVolume(ctx);
  Marker m;
  if (!vol || !ReadMarker(vol.get(), m)) return 0;
  UPDT_LOG("found %s/%s of an interrupted boot image install: repairing the boot partition first", ctx.volume,
           KEST_BOOT_INSTALL_MARKER);
  KestBootMountHolder mount;
  if (mount.Mount() != 0) {
    UPDT_LOG("cannot mount the boot partition to repair it");
    return -1;
  }
  bool repaired = false;
  {
    UniqueFd boot(::fcntl(mount.dirFd(), F_DUPFD_CLOEXEC, 0));
    if (boot) kestfiles::RemoveTempFiles(boot.get());
    const std::string backup = std::string(ctx.volume) + "/" + KEST_BOOT_BACKUP_DIR;
    UniqueFd backupFd(::open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (Verify(KEST_BOOT_MOUNT_POINT) == 0) {
      UPDT_LOG("the boot partition verifies: its boot set is whole, nothing to repair");
      repaired = true;
    } else if (boot && backupFd && m.backup) {
      // The old set as it was backed up; one whose checksum file verifies
      // must verify again on the boot partition.
      const bool verified = Verify(backup.c_str()) == 0;
      repaired = RestoreWhole(backupFd.get(), boot.get(), verified) && (!verified || Verify(KEST_BOOT_MOUNT_POINT) == 0);
      if (repaired) UPDT_LOG("restored the whole boot set from %s", backup.c_str());
      else UPDT_LOG("failed to restore the boot set from %s", backup.c_str());
    } else if (!m.backup && !m.patch.empty() && m.patch == ctx.patchDir && !m.sums.empty() &&
               m.sums == PatchFingerprint()) {
      // An install without a backup (group update) of this very patch.
      repaired = CompleteFromPatch(ctx);
      if (repaired) UPDT_LOG("completed the new boot set from %s", m.patch.c_str());
      else UPDT_LOG("failed to complete the new boot set from %s", m.patch.c_str());
    } else {
      UPDT_LOG("the boot partition is not repaired: no backup, and not the patch of the interrupted install");
    }
  }
  if (repaired) KESTBootInstallMarkerClear(&ctx);
  return repaired ? 0 : -1;
}

int SetMarker(const UpdtRunSettings &ctx) {
  UniqueFd vol = OpenVolume(ctx);
  if (!vol) return -1;
  const std::string text = std::string(kPatchKey) + ctx.patchDir + "\n" + kSumsKey + PatchFingerprint() + "\n" +
                           kBackupKey + (ctx.groupUpdate ? "0" : "1") + "\n";
  // What an older updater killed while it wrote the marker left.
  const std::string legacy = std::string(".") + KEST_BOOT_INSTALL_MARKER + kestfiles::kTempSuffix;
  ::unlinkat(vol.get(), legacy.c_str(), 0);
  vlibc::AtomicFile out;
  if (!out.Open(vol.get(), KEST_BOOT_INSTALL_MARKER, 0644) ||
      std::fwrite(text.data(), 1, text.size(), out.out()) != text.size() ||
      !out.Finish(0, 0, 0644) || !out.Replace())
    return -1;
  return 0;
}

}  // namespace

int KESTBootInstallMarkerSet(const UpdtRunSettings *ctx) {
  if (ctx == nullptr) return -1;
  try {
    if (SetMarker(*ctx) == 0) return 0;
  } catch (...) {
  }
  UPDT_LOG("failed to write %s/%s [%m]", ctx->volume, KEST_BOOT_INSTALL_MARKER);
  return -1;
}

void KESTBootInstallMarkerClear(const UpdtRunSettings *ctx) {
  if (ctx == nullptr) return;
  UniqueFd vol = OpenVolume(*ctx);
  if (!vol) return;
  if (::unlinkat(vol.get(), KEST_BOOT_INSTALL_MARKER, 0) == 0) ::fsync(vol.get());
  // A marker write killed before its rename.
  vlibc::RemoveStaleTemps(vol.get(), KEST_BOOT_INSTALL_MARKER);
}

int KESTBootInstallRepair(const UpdtRunSettings *ctx) {
  try {
    return ctx != nullptr ? Repair(*ctx) : -1;
  } catch (...) {
    return -1;
  }
}

int KESTBootSetVerifies(void) { return Verify(KEST_BOOT_MOUNT_POINT); }

int KESTBootBackupVerifies(const UpdtRunSettings *ctx) {
  if (ctx == nullptr) return -1;
  try {
    const std::string backup = std::string(ctx->volume) + "/" + KEST_BOOT_BACKUP_DIR;
    return Verify(backup.c_str());
  } catch (...) {
    return -1;
  }
}
