#define KEST_UNIT "updater"
// The update sequence: analysis (A), boot partition stage (P), staging
// stage (C), final step, rollback and the failure tail.
#include "updt_log.h"
#include "updt_path.h"
#include "updt_exit.h"
#include "updt_work_dir.h"
#include "updt_result.h"
#include "ccc.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"
#include "kest_boot_image.h"
#include "kest_factory.h"
#include "system_patch_file.h"
#include "updt_checks.h"
#include "updt_exec.h"
#include "updt_modes.h"
#include "updt_patch_dir.h"
#include "updt_report.h"
#include "updt_sequence.h"
#include "updt_settings.h"
#include "updt_staging.h"
#include "updt_signed.h"
#include "updt_tmp.h"
#include "updt_version.h"
#include <kestcore/unique_fd.hpp>

#include <kestcore.h>
#include <keststorage.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

constexpr const char kRedBootCheck[] = "KESTRedBootUpdCheckAndApply";
constexpr const char kBootLoaderScript[] = "uboot_do_upd.sh";
constexpr const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
constexpr int kMountTries = 3;
constexpr int kRestoreTries = 3;
constexpr const char *kObsoleteToolArchives[] = {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"};


void SleepSeconds(unsigned s) {
  struct timespec ts = {static_cast<time_t>(s), 0};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// One run of the update sequence.
class UpdateRun {
 public:
  UpdateRun(UpdtRunSettings &ctx, const char *argv0)
      : ctx_(ctx), argv0_(argv0 ? argv0 : ""), boot_{ctx.volume, ctx.patchDir, ctx.emmcBoot} {
    std::memset(&patch_, 0, sizeof(patch_));
  }
  int Run();

 private:
  enum class Next { Continue, Tail, Ending, Rollback };

  // Failure with a code: where the run goes on from.
  Next Fail(int code, Next where) {
    result_ = code;
    return where;
  }

  bool OpenStartDir();
  UpdtStatus EnterPatchDir();
  Next Analysis();
  Next BootStage();
  Next InstallLoop(KestBootMountHolder &boot);
  Next StagingStage();
  void Final();
  bool Rollback();
  bool MountRetried(KestBootMountHolder &boot);
  bool RestoreBootSet();
  void RemoveBootBackup();
  int ReturnToStart();
  int FailureTail();

  UpdtRunSettings &ctx_;
  const char *argv0_;
  const KEST_BOOT_RUN boot_;  // what the boot image operations take of ctx_
  char stage_ = 'A';
  int result_ = 0;
  int untouched_ = 1;
  bool markerSet_ = false;  // the install marker of this run is in place
  UpdtWorkDir startDir_;
  UpdtPatchVersion patch_;
  KEST_BOOT_IMAGE table_[KEST_BOOT_IMAGE_COUNT];
};

bool UpdateRun::OpenStartDir() {
  if (!startDir_.Hold()) {
    int e = errno;
    UPDT_LOG("fail to open current directory. errno=%d, %s", e, std::strerror(e));
    return false;
  }
  return true;
}

// Derives the update patch directory from the program's path (else upd@te
// in the volume), enters it and keeps its absolute path. 0 or 3.
UpdtStatus UpdateRun::EnterPatchDir() {
  char dir[256];
  std::snprintf(dir, sizeof(dir), "%s", argv0_);
  char *slash = std::strrchr(dir, '/');
  if (slash != nullptr) {
    *slash = '\0';
    if (dir[0] == '\0') std::snprintf(dir, sizeof(dir), "/");
  } else {
    std::snprintf(dir, sizeof(dir), "%s/upd@te", ctx_.volume);
  }
  // Entered again later in the run, the directory is taken by its absolute
  // path: a relative program path no longer names it from there.
  const char *target = ctx_.patchDir[0] == '/' ? ctx_.patchDir : dir;
  if (chdir(target) != 0) {
    int e = errno;
    UPDT_LOG("fail to chdir, errno = %d, %s", e, std::strerror(e));
    return UpdtStatus::Failure(UPDT_EXIT_PATCH_DIR);
  }
  if (getcwd(ctx_.patchDir, sizeof(ctx_.patchDir)) == nullptr) {
    std::snprintf(ctx_.patchDir, sizeof(ctx_.patchDir), "%s", target);
  }
  return UpdtStatus();
}

UpdateRun::Next UpdateRun::Analysis() {
  if (!OpenStartDir()) return Fail(UPDT_EXIT_START_DIR, Next::Tail);
  if (UpdtStatus entered = EnterPatchDir(); !entered) return Fail(entered.code(), Next::Ending);
  // Programs of the patch run as root: a patch that another user could
  // change or add to is not used at all.
  if (!UPDTPatchDirTrusted(ctx_.patchDir)) return Fail(UPDT_EXIT_PATCH_DIR, Next::Ending);
  // A boot partition left half changed by a killed run is put right before
  // anything else (only when that run left its marker); a marker that
  // cannot be trusted stops the run with the boot partition untouched.
  if (KESTBootInstallRepair(&boot_) != 0) return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Ending);

  if (!ctx_.smallUpdate && !ctx_.groupUpdate) {
    int rc = CheckPackageSize(ctx_, ctx_.networkInstall, &patch_);
    if (rc != 0) {
      int e = errno;
      UPDT_LOG("fail to analyze, error = %d, %s", rc, std::strerror(e));
      return Fail(rc, Next::Ending);
    }
  } else if (ctx_.smallUpdate) {
    UpdtSystemVersion sys;
    std::memset(&sys, 0, sizeof(sys));
    int err = 0;
    bool ok = UPDTSystemVersionRead("/", &sys, &err) == 0;
    if (ok) {
      struct stat st;
      if (lstat("VERSION", &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || access("VERSION", R_OK) != 0) {
        UPDT_LOG("the file [%s] is not exist", "VERSION");
        ok = false;
      }
    }
    char unique[129] = "";
    if (ok && VLIBCFileGetKeyValue("VERSION", "unique", unique, sizeof(unique), 0) <= 0) {
      UPDT_LOG("Fail to Read Patch Unique");
      ok = false;
    }
    if (ok && std::strncmp(sys.unique, unique, 128) != 0) {
      UPDT_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
      ok = false;
    }
    if (!ok) {
      UPDT_LOG("fail to analyze smallupdate Unique");
      return Fail(UPDT_EXIT_OTHER_PLATFORM, Next::Ending);
    }
  }

  if (CCCIsRunning() == 1) {
    int rc = CCCHostUpgradePrepare();
    if (rc != 0 && rc != 1) {
      int code = rc == 2 ? 56 : rc == 3 ? 58 : 57;
      UPDT_LOG("fail to analyze ccc, error = %d", code);
      return Fail(code, Next::Ending);
    }
  }

  if (UPDTExists("updater_manutil")) {
    UPDT_LOG("%s exist, execute %s", "updater_manutil", "updater_manutil");
    std::string tool = std::string(ctx_.patchDir) + "/updater_manutil";
    if (UPDTRunSimple(tool.c_str(), ctx_.patchDir, ctx_.volume, nullptr, nullptr) != 0) {
      UPDT_LOG("Fail to execute %s", "updater_manutil");
    }
  }
  return Next::Continue;
}

UpdateRun::Next UpdateRun::BootStage() {
  UPDT_LOG("==== Start flash update ====");
  UPDT_LOG("This is X86 platform");
  for (const char *name : kObsoleteToolArchives) {
    if (KESTBootFileRemove(name) < 0) return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Ending);
  }
  KESTBootImageTableCopy(table_, KEST_BOOT_IMAGE_COUNT);
  UPDT_LOG("The KestBoot partitions exist.");
  if (!OpenStartDir()) return Fail(UPDT_EXIT_START_DIR, Next::Tail);
  if (UpdtStatus entered = EnterPatchDir(); !entered) return Fail(entered.code(), Next::Ending);
  UPDTProgressWrite('A', 10);
  stage_ = 'P';
  UPDTProgressWrite('P', 0);

  if (!UPDTExists(kBootLoaderScript)) {
    UPDT_LOG("%s(%d): Skip bootloader update, no %s exists", kRedBootCheck, __LINE__, kBootLoaderScript);
  } else {
    const char *argv[] = {"/bin/sh", kBootLoaderScript, ctx_.groupUpdate ? "-g" : nullptr, nullptr};
    UpdtExecOptions opt;
    opt.newSession = true;
    // The script's own exit status does not count; a shell that could not be
    // started, or a script killed by a signal, does.
    UpdtRunStatus rs = UPDTRun(argv, opt);
    if (rs.kind != UpdtRunStatus::kExited) {
      UPDT_LOG("%s(%d):Execute %s Error", kRedBootCheck, __LINE__, UPDTRunText(argv).c_str());
      UPDT_LOG("fail to check if the uboot update is needed");
      return Fail(UPDT_EXIT_BOOT_INIT, Next::Ending);
    }
  }

  // Every patch item the stage uses is checked before the boot partition is
  // mounted, so that nothing but a regular file (a directory for packages)
  // is ever opened while the boot lock is held.
  for (const KEST_BOOT_IMAGE &e : g_kestBootImageTemplate) {
    if (!UPDTPatchItemUsable(ctx_, e.file, false)) {
      UPDT_LOG("fail to initialize patch info");
      return Fail(19, Next::Ending);
    }
  }
  if (!UPDTPatchItemUsable(ctx_, "packages", true)) {
    UPDT_LOG("fail to initialize patch info");
    return Fail(19, Next::Ending);
  }

  // Mounted until the install is verified; every way out of this stage
  // unmounts.
  KestBootMountHolder boot;
  if (boot.Mount() != 0) {
    UPDT_LOG("fail to unlock boot partition");
    return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Ending);
  }
  UPDTProgressWrite('P', 10);
  if (KESTBootInitPatch(table_, KEST_BOOT_IMAGE_COUNT) != 0) {
    UPDT_LOG("fail to initialize patch info");
    return Fail(UPDT_EXIT_BOOT_INIT, Next::Ending);
  }
  UPDTProgressWrite('P', 30);
  // The backup writes the install marker; a group update, which has none,
  // records its patch instead. Nothing is installed without the marker.
  if (!ctx_.groupUpdate && KESTBootBackupImages(&boot_, table_, KEST_BOOT_IMAGE_COUNT) != 0) {
    UPDT_LOG("failed to backup images");
    return Fail(UPDT_EXIT_BOOT_BACKUP, Next::Ending);
  }
  if (ctx_.groupUpdate && KESTBootInstallMarkerSet(&boot_, table_, KEST_BOOT_IMAGE_COUNT) != 0) {
    return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Ending);
  }
  markerSet_ = true;
  UPDTProgressWrite('P', 40);
  Next n = InstallLoop(boot);
  if (n != Next::Continue) return n;

  UPDTProgressWrite('P', 70);
  if (boot.Release() != 0) UPDT_LOG("fail to lock boot partition");
  UPDTProgressWrite('P', 80);
  if (KESTFactoryUpdate() != 0) {
    UPDT_LOG("fail to upgrade factory partition");
    untouched_ = 0;
    return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Rollback);
  }
  if (ctx_.groupUpdate && UPDTExists(".update_kestboot1") && KESTFactorySpecialUpdate() != 0) {
    untouched_ = 0;
    return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Rollback);
  }
  if (KESTBiosUpdate() == -1) {
    UPDT_LOG("fail to upgrade BIOS");
    untouched_ = 0;
    return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Rollback);
  }
  UPDTProgressWrite('P', 100);
  UPDT_LOG("==== Finish flash update ====");
  untouched_ = 0;
  return Next::Continue;
}

// Installs the new images and verifies them after a remount, up to five
// installations. Leaves the boot partition mounted on success; on failure
// the caller's holder unmounts it.
UpdateRun::Next UpdateRun::InstallLoop(KestBootMountHolder &boot) {
  for (int retry = 0;;) {
    if (KESTBootInstallPatch(&boot_, table_, KEST_BOOT_IMAGE_COUNT, ctx_.smallUpdate) != 0) {
      UPDT_LOG("failed to install images");
      if (!ctx_.groupUpdate && !RestoreBootSet()) return Fail(UPDT_EXIT_BOOT_RESTORE, Next::Ending);
      return Fail(UPDT_EXIT_NO_ROOM, Next::Ending);
    }
    UPDTProgressWrite('P', 60);
    if (ctx_.smallUpdate) return Next::Continue;
    boot.Release();
    SleepSeconds(5);
    if (!MountRetried(boot)) {
      UPDT_LOG("fail to unlock boot partition");
      // A set that cannot be verified is not left as it is.
      if (!ctx_.groupUpdate) untouched_ = 0;
      return Fail(UPDT_EXIT_BOOT_PARTITION, ctx_.groupUpdate ? Next::Ending : Next::Rollback);
    }
    if (KESTBootVerifyPatch(KEST_BOOT_MOUNT_POINT) == 0) return Next::Continue;
    UPDT_LOG("failed to verify images, retry %d", retry);
    if (ctx_.groupUpdate) return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Ending);
    if (++retry >= 5) {
      untouched_ = 0;
      return Fail(UPDT_EXIT_BOOT_PARTITION, Next::Rollback);
    }
  }
}

UpdateRun::Next UpdateRun::StagingStage() {
  stage_ = 'C';
  UPDTProgressWrite('C', 0);
  if (ctx_.groupUpdate) return Next::Continue;
  if ((ctx_.forceBackup || !ctx_.smallUpdate) && !VLIBCConfIsUsbCradle()) {
    if (!UPDTRecoveryCopyMake(ctx_) && VLIBCConfSupportDualHead() == 1) {
      UPDT_LOG("Failed to backup image");
      return Fail(UPDT_EXIT_RECOVERY_PATCH, Next::Rollback);
    }
  }
  if (ctx_.smallUpdate) return Next::Continue;
  // Also without hda1.tgz: a staged archive of an interrupted run may still
  // lack its checksum line.
  if (UPDTArchiveStage(ctx_, &patch_) != 0) {
    UPDTStagedFilesClean(ctx_);
    UPDT_LOG("Fail to move/extract hda1 and packages!!");
    return Fail(UPDT_EXIT_STAGING, Next::Rollback);
  }
  UPDTProgressWrite('C', 70);
  UPDTExtrasStage(ctx_);
  return Next::Continue;
}

void UpdateRun::Final() {
  UPDTProgressWrite('C', 100);
  UPDT_LOG("==== Finish updater post-action ====");
  UPDTDatabaseDump();
  stage_ = ctx_.stageS ? 'S' : 'R';
  UPDTProgressWrite(stage_, 0);
  UPDT_LOG("%s", kCongratulations);
  UPDTLogWrite(kCongratulations);
  result_ = 0;
}

bool UpdateRun::MountRetried(KestBootMountHolder &boot) {
  for (int attempt = 0;; ++attempt) {
    if (boot.Mount() == 0) return true;
    if (attempt + 1 >= kMountTries) return false;
    SleepSeconds(1);
  }
}

// Puts the backed-up set back (the boot partition mounted), until the boot
// partition holds exactly that set or kRestoreTries restores failed. true
// with the marker taken away; false with the marker left for the next run's
// repair, logged.
bool UpdateRun::RestoreBootSet() {
  for (int attempt = 0; attempt < kRestoreTries; ++attempt) {
    if (KESTBootRestoreImages(&boot_, table_, KEST_BOOT_IMAGE_COUNT) != 0) UPDT_LOG("fail to rollback flash (restore)");
    if (KESTBootSetMatchesBackup(&boot_) == 0) {
      KESTBootInstallMarkerClear(&boot_);
      markerSet_ = false;
      return true;
    }
  }
  UPDT_LOG("the boot partition could not be restored from %s/%s: the next update run repairs it from there",
           ctx_.volume, KEST_BOOT_BACKUP_DIR);
  return false;
}

// Puts the old boot images back when the boot partition was changed. false
// when the old set could not be put back whole: the backup and the marker
// then stay for the next run's repair, and the run ends with its own status.
bool UpdateRun::Rollback() {
  if (untouched_ != 0 || ctx_.groupUpdate) return true;
  bool restored = false;
  {
    KestBootMountHolder boot;
    if (!MountRetried(boot)) {
      UPDT_LOG("fail to rollback flash (mount)");
    } else {
      restored = RestoreBootSet();
      if (boot.Release() != 0) UPDT_LOG("fail to rollback flash (unmount)");
    }
  }
  UPDTStagedFilesClean(ctx_);
  if (!restored) result_ = UPDT_EXIT_BOOT_RESTORE;
  return restored;
}

void UpdateRun::RemoveBootBackup() {
  char path[256];
  std::snprintf(path, sizeof(path), "%s/%s", ctx_.volume, KEST_BOOT_BACKUP_DIR);
  int rc = UPDTRunSimple("/bin/rm", "-rf", path, nullptr, nullptr);
  if (rc != 0) UPDT_LOG("fail to remove %s [%d]", path, rc);
}

int UpdateRun::ReturnToStart() {
  if (startDir_.held() && startDir_.Return() != 0) result_ = UPDT_EXIT_RETURN_DIR;
  if (result_ == 0) {
    UPDTProgressWrite(stage_, 0);
    return 0;
  }
  return FailureTail();
}

int UpdateRun::FailureTail() {
  char build[16] = "";
  if (VLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof(build), 0) <= 0) {
    build[0] = '\0';
    UPDT_LOG("Failed to get build number [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
  }
  if (std::strcmp(build, "7135") == 0) {
    UPDT_LOG("Start reset reason for v.%s ", build);
    UPDTCustomReasonReset();
  } else {
    UPDT_LOG("No need to reset reason for v.%s ", build);
  }
  char text[128];
  std::snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", result_);
  UPDT_LOG("%s", text);
  UPDTLogWrite(text);
  UPDTProgressWrite(stage_, -result_);
  return result_;
}

int UpdateRun::Run() {
  Next n = Analysis();
  if (n == Next::Continue) {
    if (UPDTExists("noflashupdate")) {
      UPDT_LOG("==== Skip flash update ====");
      untouched_ = 1;
    } else {
      n = BootStage();
    }
  }
  if (n == Next::Continue) n = StagingStage();
  if (n == Next::Continue) {
    Final();
    n = Next::Ending;
    // The marker goes before the backup it names.
    if (markerSet_) KESTBootInstallMarkerClear(&boot_);
    RemoveBootBackup();
  } else if (n == Next::Rollback) {
    if (Rollback()) RemoveBootBackup();
  }
  // A group update has no backup to restore: whatever its end, its marker
  // goes with it.
  if (markerSet_ && ctx_.groupUpdate) KESTBootInstallMarkerClear(&boot_);
  if (n == Next::Tail) return FailureTail();
  return ReturnToStart();
}

}  // namespace

int UPDTUpdateRun(UpdtRunSettings &ctx, const char *argv0) {
  UpdateRun run(ctx, argv0);
  return run.Run();
}
