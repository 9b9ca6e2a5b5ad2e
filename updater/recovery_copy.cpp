#define KEST_UNIT "updater"
// The system-migration backup: the recovery copy of the patch on the root
// partition, built beside the old one and swapped in whole.
#include "updt_log.h"
#include "updt_exec.h"
#include "updt_report.h"
#include "updt_root_mount.h"
#include "updt_sequence.h"
#include "updt_settings.h"
#include "updt_tmp.h"
#include "kest_boot.h"
#include "kest_boot_files.h"
#include "kest_boot_image.h"
#include "system_patch_file.h"
#include "updt_signed.h"

#include <kestcore.h>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr const char kRecoverChecksum[] = "/tmp/checksum.kest.recover";

void RemoveRecoveryCopy(const char *target) {
  if (UPDTRunl("/bin/rm", VLIBC_FORK_DEFAULT, "-rf", "--", target, static_cast<char *>(nullptr)) != 0)
    UPDT_LOG("fail to clear kest boot folder (%s). WEXITSTATUS()=%d", target, -1);
}

bool Make(const UpdtRunSettings &ctx) {
  char names[32][SYSTEM_PATCH_NAME_SLOT];
  int count = 0;
  bool ok = false;
  char target[1024];
  std::snprintf(target, sizeof(target), "%s%s", UPDT_ROOT_MOUNT, "/.kest/patch");
  char device[32] = "";
  UpdtRootMountHolder root(ctx);
  do {
    if (SystemPatchFileGet(ctx.patchDir, names, sizeof(names), &count) != 0) {
      UPDT_LOG("fail to get system patch file names");
      break;
    }
    if (KESTDiskSysDevicePathGet(device, sizeof(device)) != 0 || root.Mount(device) != 0) {
      UPDT_LOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
      break;
    }
    struct statfs sfs;
    if (statfs(UPDT_ROOT_MOUNT, &sfs) != 0) {
      UPDT_LOG("failed to statfs %s", UPDT_ROOT_MOUNT);
      UPDT_LOG("not enough space for backup kest image.");
      break;
    }
    long long room = static_cast<long long>(sfs.f_bsize) * static_cast<long long>(sfs.f_bavail);
    for (int i = 0; i < count; ++i) {
      struct stat st;
      if (stat(names[i], &st) != 0) {
        UPDT_LOG("can't stat file %s", names[i]);
        break;
      }
      room -= static_cast<long long>(st.st_blocks) * 512;
    }
    // The new copy is built beside the old one and put in its place only
    // when complete: a kill leaves the old copy or the new, never a part.
    // Without room for both, the old copy goes first.
    std::string building = std::string(target) + ".new";
    if (room < 0) UPDT_LOG("not enough space.");
    int rc = UPDTRunl("/bin/rm", VLIBC_FORK_DEFAULT, "-rf", "--", building.c_str(), static_cast<char *>(nullptr));
    if (room < 0 && rc == 0) {
      rc = UPDTRunl("/bin/rm", VLIBC_FORK_DEFAULT, "-rf", "--", target, static_cast<char *>(nullptr));
    }
    if (rc != 0) UPDT_LOG("fail to clear kest boot folder (%s). WEXITSTATUS()=%d", target, rc);
    // A stale errno must not excuse a failed mkdir.
    errno = 0;
    rc = UPDTRunl("/bin/mkdir", VLIBC_FORK_DEFAULT, "-p", "-m", "0755", "--", building.c_str(),
                  static_cast<char *>(nullptr));
    if (rc != 0 && errno != EEXIST) {
      UPDT_LOG("fail to create kest boot folder (%s). WEXITSTATUS()=%d", target, rc);
      UPDT_LOG("fail to make kest boot folder (%s).", target);
      RemoveRecoveryCopy(target);
      break;
    }

    bool copied = true;
    // The recovery checksum lines are gathered in a scratch file without a
    // name (no other program needs one), written through this descriptor.
    vlibc::UniqueFd sums;
    sums.reset(UPDTScratchFileOpen(kRecoverChecksum));
    for (int i = 0; i < count && copied; ++i) {
      // Absolute names: the copy runs in "/", and a name starting with "-"
      // cannot be taken for an option.
      std::string file = std::string(ctx.patchDir) + "/" + names[i];
      if (UPDTRunl("/bin/cp", VLIBC_FORK_DEFAULT, "-f", "--", file.c_str(), building.c_str(),
                     static_cast<char *>(nullptr)) != 0) {
        UPDT_LOG("fail to backup image files. file(%s), to path(%s)", names[i], target);
        copied = false;
        break;
      }
      // grep -i NAME checksum.kest >> recover: the name is a plain string,
      // and the append goes to the descriptor made above. grep reads the
      // patch's checksum file from a descriptor opened here: never a link's
      // target, never a FIFO that would hold the run.
      // The manifest and its signature have no checksum line (the signature
      // covers checksum.kest): they vouch for themselves.
      if (UPDTSigningFileIs(names[i])) continue;
      int grc = -1;
      std::string patchSums = std::string(ctx.patchDir) + "/" + KEST_CHECKSUM_FILE;
      vlibc::UniqueFd in(UPDTOpenRegular(patchSums.c_str()));
      if (sums && in) {
        const char *argv[] = {"/bin/grep", "-i", "-F", "-e", names[i], nullptr};
        UpdtExecOptions opt;
        opt.stdinFd = in.get();
        opt.stdoutFd = sums.get();
        grc = UPDTRunArgv(argv, opt);
      }
      if (grc != 0) {
        UPDT_LOG("failed to get checksum, file(%s), Error[%d]", names[i], grc);
        copied = false;
      }
    }
    if (copied) {
      // Root's file with a fixed mode, whoever could touch /tmp.
      vlibc::UniqueFd dir(open(building.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir || kestfiles::ReplaceFile(dir.get(), KEST_CHECKSUM_FILE, sums.get(), 0644) != 0 ||
          fsync(dir.get()) != 0) {
        UPDT_LOG("failed to update recover patch checksum");
        copied = false;
      }
    }
    if (copied) {
      vlibc::UniqueFd parent(open((std::string(UPDT_ROOT_MOUNT) + "/.kest").c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!parent || kestfiles::ReplaceDir(parent.get(), "patch.new", "patch") != 0) {
        UPDT_LOG("fail to create kest boot folder (%s). WEXITSTATUS()=%d", target, -1);
        copied = false;
      }
    }
    if (!copied) {
      UPDTRunl("/bin/rm", VLIBC_FORK_DEFAULT, "-rf", "--", building.c_str(), static_cast<char *>(nullptr));
      // The previous copy belongs to the system this update replaces: a
      // failed backup leaves none, so that the recovery check says so.
      RemoveRecoveryCopy(target);
      UPDT_LOG("fail to back up image to %s", target);
      break;
    }
    UPDT_LOG("successfully backup image for System Migration in path (%s).", target);
    ok = true;
  } while (false);
  return ok;
}

}  // namespace

bool UPDTRecoveryCopyMake(const UpdtRunSettings &ctx) {
  try {
    return Make(ctx);
  } catch (...) {
    return false;
  }
}
