// Repairs the boot partition at the start of a run when the marker of an interrupted boot image
// install is there, and writes or clears that marker around a group update. Repair reads the
// marker, ignores a missing or foreign one, refuses a corrupt or unknown one, then checks its
// recorded prints against the backup folder or the current patch directory before mounting the
// boot partition. It either puts the backed-up set back or reinstalls the patch. The marker is
// cleared only once the boot partition verifies, and each refusal leaves it and writes advice for
// an administrator.
#define KEST_UNIT "updater"
// The repair of a boot partition whose install was interrupted (the updater
// killed, or the power cut, while the boot set was being changed), driven
// only by an install marker that can be trusted whole.
#include "updt_log.h"
#include "install_marker.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"
#include "updt_exec.h"
#include "updt_report.h"
#include "kest_boot_image.h"

#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using vlibc::UniqueFd;


// Each line goes to both the system log and the update log.
void Say(const std::string &text) {
  UPDT_LOG("%s", text.c_str());
  UPDTLogWrite(text.c_str());
}

// Nothing of the marker is acted on: the boot partition stays as it is and
// the marker stays for an administrator.
int Refuse(const KEST_BOOT_RUN &ctx, const std::string &what) {
  const std::string marker = kestmarker::MarkerPath(ctx);
  Say("install marker " + marker + ": " + what + "; the boot partition was not changed and the update stops");
  const std::string help = "An administrator can check the boot partition against " + std::string(ctx.volume) + "/" +
                           KEST_BOOT_BACKUP_DIR + ", put a boot set that verifies in place and then remove " + marker;
  Say(help);
  // The advice is also stored as extramsg in the message file; a failure there is only logged and
  // the result stays -1.
  UpdtTmpKvFile message(UPDT_MESSAGE_FILE, true);
  if (message.Set("extramsg", help.c_str(), "%s=\"%s\"\n") < 0) UPDT_LOG("failed to write %s", UPDT_MESSAGE_FILE);
  return -1;
}

// The backed-up set back on the boot partition, file by file where it
// differs; the images the install added go. true when the boot partition
// then holds exactly that set.
bool PutBack(const kestmarker::Marker &m, int backupFd, int bootFd) {
  for (const kestmarker::Print &p : m.files) {
    // Files already equal to their print are skipped, so a repair repeated after another
    // interruption rewrites only what still differs.
    if (kestmarker::Matches(bootFd, p)) continue;
    UniqueFd src(UPDTOpenRegularAt(backupFd, p.name.c_str()));
    struct stat st;
    bool inPlace = false;
    if (!src || ::fstat(src.get(), &st) != 0 ||
        kestfiles::ReplaceFile(bootFd, p.name.c_str(), src.get(), st.st_mode & 0755, &inPlace) != 0) {
      UPDT_LOG("failed to put back %s [%m]", p.name.c_str());
      return false;
    }
    if (inPlace) UPDT_LOG("no room for a temporary copy of %s on the boot partition: restored in place", p.name.c_str());
  }
  // These are the images the install added; ENOENT counts as done, since the file is already gone.
  for (const std::string &a : m.absent) {
    if (::unlinkat(bootFd, a.c_str(), 0) != 0 && errno != ENOENT) {
      UPDT_LOG("failed to remove %s [%m]", a.c_str());
      return false;
    }
  }
  ::syncfs(bootFd);
  // Success comes from checking the whole set again after syncfs, not from the copy results alone.
  return kestmarker::HoldsSet(bootFd, m);
}

// The new set completed from the patch of the interrupted install (the
// current directory, checked unchanged by the caller).
bool CompleteFromPatch(const KEST_BOOT_RUN &ctx) {
  KEST_BOOT_IMAGE table[KEST_BOOT_IMAGE_COUNT];
  // Works on a local copy of the image table, filled in by the patch init.
  KESTBootImageTableCopy(table, KEST_BOOT_IMAGE_COUNT);
  // The install counts as done only when the checksum file on the mounted boot partition verifies.
  return KESTBootInitPatch(table, KEST_BOOT_IMAGE_COUNT) == 0 &&
         KESTBootInstallPatch(&ctx, table, KEST_BOOT_IMAGE_COUNT, 0) == 0 &&
         KESTChecksumFileVerify(KEST_BOOT_MOUNT_POINT) == 0;
}

int Repair(const KEST_BOOT_RUN &ctx) {
  // If the marker folder cannot be opened, the run goes on as if there were no marker.
  UniqueFd vol = kestmarker::OpenMarkerDir(ctx, false);
  if (!vol) return 0;
  kestmarker::Marker m;
  std::string why;
  switch (kestmarker::Read(vol.get(), m, why)) {
    case kestmarker::Found::None:
      return 0;
    // A marker the updater did not write is logged and left alone instead of stopping the run.
    case kestmarker::Found::Foreign:
      UPDT_LOG("%s is not the updater's: ignored (%s)", kestmarker::MarkerPath(ctx).c_str(), why.c_str());
      return 0;
    case kestmarker::Found::Corrupt:
      return Refuse(ctx, "found corrupt (" + why + ")");
    case kestmarker::Found::Format:
      return Refuse(ctx, "found of an unknown format (" + why + ")");
    case kestmarker::Found::Ok:
      break;
  }
  UPDT_LOG("found %s of an interrupted boot image install: repairing the boot partition first",
           kestmarker::MarkerPath(ctx).c_str());
  const std::string backup = std::string(ctx.volume) + "/" + KEST_BOOT_BACKUP_DIR;
  // The marker's kind picks the source: the backup folder, or otherwise the patch directory of a
  // group update.
  const bool fromBackup = m.kind == kestmarker::kKindBackup;
  UniqueFd backupFd;
  if (fromBackup) {
    backupFd = kestmarker::OpenBackupDir(ctx);
    if (!backupFd) return Refuse(ctx, "the backup " + backup + " is missing or not root's own folder");
    // Every print must match before anything is written, so a backup changed in part never mixes
    // two sets on the boot partition.
    for (const kestmarker::Print &p : m.files) {
      if (!kestmarker::Matches(backupFd.get(), p))
        return Refuse(ctx, "the backup " + backup + " does not match it (" + p.name + ")");
    }
  } else {
    // A marker from another patch directory is refused; the prints are then checked against files
    // relative to the current directory.
    if (m.patch != ctx.patchDir) return Refuse(ctx, "the interrupted install was of the patch in " + m.patch);
    for (const kestmarker::Print &p : m.files) {
      if (!kestmarker::Matches(AT_FDCWD, p))
        return Refuse(ctx, "the patch in " + m.patch + " changed since the interrupted install (" + p.name + ")");
    }
  }
  KestBootMountHolder mount;
  if (mount.Mount() != 0) return Refuse(ctx, "the boot partition cannot be mounted to repair it");
  // A close-on-exec duplicate of the mount's directory descriptor, owned and closed by boot.
  UniqueFd boot(::fcntl(mount.dirFd(), F_DUPFD_CLOEXEC, 0));
  if (!boot) return Refuse(ctx, "the boot partition cannot be opened to repair it");
  // Temporary files left on the partition are removed before anything is compared or written.
  kestfiles::RemoveTempFiles(boot.get());
  bool repaired;
  if (fromBackup) {
    // A kill after a finished restore but before Clear leaves a correct partition; this case only
    // clears the marker.
    if (kestmarker::HoldsSet(boot.get(), m)) {
      Say("the boot partition holds the backed-up boot set: nothing to repair");
      repaired = true;
    } else {
      repaired = PutBack(m, backupFd.get(), boot.get());
      if (repaired) Say("restored the whole boot set from " + backup);
    }
  } else {
    // Unlike the backup case, the patch is installed again in full without first checking the
    // partition.
    repaired = CompleteFromPatch(ctx);
    if (repaired) Say("completed the new boot set from " + m.patch);
  }
  if (!repaired) {
    return Refuse(ctx, fromBackup ? "the boot set could not be restored from " + backup
                                  : "the new boot set could not be completed from " + m.patch);
  }
  // Reached only on success; every failing path after a good read returns through Refuse with the
  // marker kept.
  kestmarker::Clear(vol.get());
  return 0;
}

// Records a patch-kind marker holding the patch directory and each present image's print; one file
// that cannot be printed fails the whole marker.
int SetPatchMarker(const KEST_BOOT_RUN &ctx, const KEST_BOOT_IMAGE *table, int count) {
  UniqueFd vol = kestmarker::OpenMarkerDir(ctx, true);
  if (!vol) return -1;
  kestmarker::Marker m;
  m.kind = kestmarker::kKindPatch;
  m.patch = ctx.patchDir;
  for (int i = 0; table != nullptr && i < count; ++i) {
    if (table[i].present != 1) continue;
    kestmarker::Print p;
    if (!kestmarker::PrintAt(AT_FDCWD, table[i].file, p)) return -1;
    m.files.push_back(p);
  }
  return kestmarker::Write(vol.get(), m) ? 0 : -1;
}

}  // namespace

// A -1 result and a thrown exception are handled alike: logged with errno's text, then -1.
int KESTBootInstallMarkerSet(const KEST_BOOT_RUN *ctx, const KEST_BOOT_IMAGE *table, int count) {
  if (ctx == nullptr) return -1;
  try {
    if (SetPatchMarker(*ctx, table, count) == 0) return 0;
  } catch (...) {
  }
  UPDT_LOG("failed to write %s [%m]", kestmarker::MarkerPath(*ctx).c_str());
  return -1;
}

void KESTBootInstallMarkerClear(const KEST_BOOT_RUN *ctx) {
  if (ctx == nullptr) return;
  UniqueFd vol = kestmarker::OpenMarkerDir(*ctx, false);
  if (vol) kestmarker::Clear(vol.get());
}

int KESTBootInstallRepair(const KEST_BOOT_RUN *ctx) {
  try {
    return ctx != nullptr ? Repair(*ctx) : -1;
  } catch (...) {
    return -1;
  }
}

// The boot directory is opened without mounting; a missing, unreadable or patch-kind marker gives
// -1.
int KESTBootSetMatchesBackup(const KEST_BOOT_RUN *ctx) {
  if (ctx == nullptr) return -1;
  try {
    UniqueFd vol = kestmarker::OpenMarkerDir(*ctx, false);
    UniqueFd boot(kestfiles::OpenBootDir());
    kestmarker::Marker m;
    std::string why;
    if (!vol || !boot || kestmarker::Read(vol.get(), m, why) != kestmarker::Found::Ok ||
        m.kind != kestmarker::kKindBackup)
      return -1;
    return kestmarker::HoldsSet(boot.get(), m) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
