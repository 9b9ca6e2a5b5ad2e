#define KEST_UNIT "updater"
// Boot partition images: which ones the patch carries, and their install with
// the boot partition's checksum file.
#include "updt_log.h"
#include "kest_boot.h"
#include "kest_boot_files.h"
#include "kest_boot_image.h"
#include "updt_exec.h"
#include "updt_report.h"
#include "updt_tmp.h"

#include <kestcore/unique_fd.hpp>
#include "updt_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" const KEST_BOOT_IMAGE g_kestBootImageTemplate[KEST_BOOT_IMAGE_COUNT] = {
    {"zImage", "zImage", 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 1},
    {"vendor", "vender", 0, 0, 0},
    {"grub_cksum.kest", "grub_cksum.kest", 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0},
    {"updater", "updater", 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0},
    {"checksum.kest", "checksum.kest", 0, 0, 0},
};

namespace {

constexpr const char kScratch[] = "/tmp/checksum.kest.tmp";


// The install takes these files off the boot partition instead of copying
// them.
bool Removed(const KEST_BOOT_RUN &ctx, const KEST_BOOT_IMAGE &e) {
  return std::strcmp(e.file, "updater") == 0 || std::strcmp(e.file, "VERSION") == 0 ||
         (std::strcmp(e.file, "hda1.tgz") == 0 && !ctx.emmcBoot);
}

// Runs argv (no shell); the result is the program's exit status, 128 + the
// signal that killed it, or -1.
int Run(const char *const argv[]) { return UPDTRunArgv(argv, UpdtExecOptions()); }

// Puts the patch's file (current directory) on the boot partition under the
// same name, whole.
int CopyImage(int bootFd, const char *file) {
  vlibc::UniqueFd src(UPDTOpenRegularAt(AT_FDCWD, file));
  if (!src) return -1;
  struct stat st;
  if (::fstat(src.get(), &st) != 0) return -1;
  bool inPlace = false;
  int rc = kestfiles::ReplaceFile(bootFd, file, src.get(), st.st_mode & 0755, &inPlace);
  if (inPlace) {
    // Old and new copy of this image do not fit side by side. The backup in
    // kestb@ckup and the install marker repair a cut image after a crash.
    UPDT_LOG("no room for a temporary copy of %s on the boot partition: replaced in place", file);
  }
  return rc;
}

// True when the patch's images fit on the boot partition at every step of
// the install in table order: the free room plus what each replaced (or
// removed) file frees must hold what the new ones take. Logged when not.
bool SetFits(const KEST_BOOT_RUN &ctx, const KEST_BOOT_IMAGE *table, int count, int smallUpdate, int bootFd) {
  struct statfs fs;
  if (::fstatfs(bootFd, &fs) != 0) {
    UPDT_LOG("Failed to statfs %s [%m]", KEST_BOOT_MOUNT_POINT);
    return false;
  }
  const uint64_t bs = static_cast<uint64_t>(fs.f_bsize);
  const long double room = static_cast<long double>(fs.f_bavail) * static_cast<long double>(bs);
  long double used = 0, peak = 0;
  auto onBoot = [&](const char *name) {
    struct stat st;
    return ::fstatat(bootFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
               ? 512.0L * static_cast<long double>(st.st_blocks)
               : 0.0L;
  };
  for (int i = 0; i < count; ++i) {
    const KEST_BOOT_IMAGE &e = table[i];
    if (e.present != 1) continue;
    const bool sums = std::strcmp(e.name, KEST_CHECKSUM_FILE) == 0;
    if (sums && smallUpdate) continue;
    used -= onBoot(sums ? e.name : e.file);
    if (!sums && Removed(ctx, e)) continue;
    struct stat st;
    if (::stat(e.file, &st) != 0) return false;
    used += static_cast<long double>(kestfiles::BytesOnDisk(static_cast<uint64_t>(st.st_size), bs));
    if (used > peak) peak = used;
  }
  if (peak > room) {
    UPDT_LOG("the patch's images do not fit on the boot partition: %.0Lf KB more needed, %.0Lf KB free",
             peak / 1024, room / 1024);
    return false;
  }
  return true;
}

int InstallEntries(const KEST_BOOT_RUN &ctx, KEST_BOOT_IMAGE *table, int count, int smallUpdate, int scratchFd,
                   int bootFd) {
  char cmd[1024];
  for (int i = 0; i < count; ++i) {
    KEST_BOOT_IMAGE &e = table[i];
    if (e.present != 1 || std::strcmp(e.name, KEST_CHECKSUM_FILE) == 0) continue;
    bool remove = Removed(ctx, e);
    if (!remove && !smallUpdate) {
      // grep reads the patch's checksum file from a descriptor opened here
      // (a regular file, no link): no FIFO is opened while the boot lock is
      // held. The log line names the file it reads and where it appends.
      const char *shown[] = {"/bin/grep", "-i", e.name, KEST_CHECKSUM_FILE, nullptr};
      UpdtExecOptions text;
      text.stdoutPath = kScratch;
      text.appendOut = true;
      std::snprintf(cmd, sizeof(cmd), "%s", UPDTRunText(shown, text).c_str());
      vlibc::UniqueFd sums(UPDTOpenRegularAt(AT_FDCWD, KEST_CHECKSUM_FILE));
      int rc = -1;
      if (sums) {
        const char *argv[] = {"/bin/grep", "-i", "--", e.name, nullptr};
        UpdtExecOptions opt;
        opt.stdinFd = sums.get();
        opt.stdoutFd = scratchFd;
        rc = UPDTRunArgv(argv, opt);
      }
      if (rc != 0) {
        UPDT_LOG("Fail to get checksum. [%s]", cmd);
        return -1;
      }
      UPDT_LOG("checksum generated by [%s]", cmd);
    }
    int rc;
    if (remove) {
      UPDT_LOG("file [%s/%s] is being removed", KEST_BOOT_MOUNT_POINT, e.file);
      rc = ::unlinkat(bootFd, e.file, 0) == 0 || errno == ENOENT ? 0 : -1;
      if (rc == 0) ::fsync(bootFd);
    } else {
      UPDT_LOG("file [%s] is being copied to [%s]", e.file, KEST_BOOT_MOUNT_POINT);
      rc = CopyImage(bootFd, e.file);
    }
    if (rc != 0) {
      UPDT_LOG("fail to install patch.");
      return -1;
    }
    UPDT_LOG("file [%s/%s] process done.", KEST_BOOT_MOUNT_POINT, e.file);
  }
  return 0;
}

}  // namespace

extern "C" int KESTBootImageTableCopy(KEST_BOOT_IMAGE *table, int count) {
  if (!table || count <= 0) return 0;
  int n = count < KEST_BOOT_IMAGE_COUNT ? count : KEST_BOOT_IMAGE_COUNT;
  std::memcpy(table, g_kestBootImageTemplate, sizeof(KEST_BOOT_IMAGE) * n);
  return n;
}

extern "C" int KESTBootInitPatch(KEST_BOOT_IMAGE *table, int count) {
  if (!table) return -1;
  for (int i = 0; i < count; ++i) {
    KEST_BOOT_IMAGE &e = table[i];
    struct stat st;
    if (::access(e.file, F_OK) != 0) {
      e.present = 0;
      if (e.required) {
        UPDT_LOG("Lake of %s for upgrade", e.file);
        return -1;
      }
      char old[512];
      if (!UPDTFormat(old, sizeof(old), "%s/%s", KEST_BOOT_MOUNT_POINT, e.file)) return -1;
      if (::stat(old, &st) != 0) {
        if (errno != ENOENT) {
          UPDT_LOG("Failed to stat file %s", old);
          return -1;
        }
        e.space = 0;
      } else {
        e.space = 512ULL * static_cast<uint64_t>(st.st_blocks);
      }
      continue;
    }
    if (::stat(e.file, &st) != 0) {
      syslog(LOG_ERR, "%s(%d): failed to stat file %s", "KESTBootInitPatch", __LINE__, e.file);
      return -1;
    }
    e.present = 1;
    e.space = 512ULL * static_cast<uint64_t>(st.st_blocks);
  }
  return 0;
}

extern "C" int KESTBootInstallPatch(const KEST_BOOT_RUN *ctx, KEST_BOOT_IMAGE *table, int count, int smallUpdate) {
  try {
    if (!ctx || !table) return -1;
    UpdtSystemVersion sys;
    UpdtPatchVersion patch;
    std::memset(&sys, 0, sizeof(sys));
    std::memset(&patch, 0, sizeof(patch));
    int err = 0;
    if (UPDTSystemVersionRead("/", &sys, &err) != 0) {
      UPDT_LOG("Failed to get sys (/) info");
      return err;
    }
    if (UPDTPatchVersionRead(ctx->patchDir, &patch, &err) != 0) {
      UPDT_LOG("Failed to get patch (%s) info", ctx->patchDir);
      return err;
    }
    ::unlink(kScratch);
    // The scratch file has no name at all (no other program reads it):
    // every grep appends to this one descriptor, and the boot partition's
    // checksum file is copied from it.
    vlibc::UniqueFd scratch;
    if (!smallUpdate) {
      scratch.reset(UPDTScratchFileOpen(kScratch));
      if (!scratch) {
        UPDT_LOG("Failed to create %s [%m]", kScratch);
        return -1;
      }
    }
    vlibc::UniqueFd boot(kestfiles::OpenBootDir());
    if (!boot) {
      UPDT_LOG("Failed to open %s [%m]", KEST_BOOT_MOUNT_POINT);
      return -1;
    }
    kestfiles::RemoveTempFiles(boot.get());
    // Nothing changes on the boot partition for a set that cannot fit.
    if (!SetFits(*ctx, table, count, smallUpdate, boot.get())) {
      UPDT_LOG("fail to install patch.");
      return -1;
    }
    if (InstallEntries(*ctx, table, count, smallUpdate, scratch.get(), boot.get()) != 0) return -1;
    char cmd[1024];
    if (!smallUpdate) {
      char dst[256];
      UPDTFormat(dst, sizeof(dst), "%s/%s", KEST_BOOT_MOUNT_POINT, KEST_CHECKSUM_FILE);
      UPDTFormat(cmd, sizeof(cmd), "/bin/cp -f /tmp/%s.tmp %s", KEST_CHECKSUM_FILE, dst);
      // Last: the checksum file names the new set only once every image of
      // it is in place.
      bool inPlace = false;
      if (kestfiles::ReplaceFile(boot.get(), KEST_CHECKSUM_FILE, scratch.get(), 0644, &inPlace) != 0) {
        UPDT_LOG("Cmd [%s] fail, ret = %d [%m]", cmd, -1);
        return -1;
      }
      UPDT_LOG("checksum file updated by [%s]", cmd);
    }
    const char *syncArgv[] = {"/bin/sync", nullptr};
    int rc = Run(syncArgv);
    if (rc != 0) {
      UPDT_LOG("Cmd [%s] fail, ret = %d", "/bin/sync", rc);
      return -1;
    }
    ::syncfs(boot.get());
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" int KESTBootVerifyPatch(const char *dir) {
  if (KESTChecksumFileVerify(dir) != 0) {
    syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "KESTBootVerifyPatch", __LINE__);
    return -1;
  }
  return 0;
}
