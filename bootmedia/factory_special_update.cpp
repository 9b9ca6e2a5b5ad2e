#define KEST_UNIT "updater"
// Group update: the new boot images also go to the first boot partition.
#include "updt_log.h"
#include "updt_exec.h"
#include "kest_boot.h"
#include "kest_factory.h"

#include <kestcore.h>

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

namespace {

constexpr int kAttempts = 5;
constexpr const char kMnt[] = KEST_BOOT_MOUNT_POINT;
// Relative sources resolve in the update patch directory, so the child keeps
// the working directory.
constexpr unsigned int kCopyFlags = VLIBC_FORK_NULL_STDIO | VLIBC_FORK_RELEASE_LOCKS | VLIBC_FORK_CLEAN_ENV |
                                    VLIBC_FORK_SETSID | VLIBC_FORK_RESET_PRIORITY;

// One attempt with the partition mounted: true when all three files copied.
bool CopyAll() {
  char rd[128], kernel[128], grub[128];
  std::snprintf(rd, sizeof(rd), "%s/%s", kMnt, "rd.gz");
  std::snprintf(kernel, sizeof(kernel), "%s/%s", kMnt, "zImage");
  std::snprintf(grub, sizeof(grub), "%s/%s%s", kMnt, "EFI/boot/", "grub.conf");
  const struct {
    const char *file;
    const char *target;
  } copies[] = {{"rd.gz", rd}, {"zImage", kernel}, {"grub.conf", grub}};
  for (const auto &c : copies) {
    if (UPDTRunl("/bin/cp", kCopyFlags, "-af", c.file, c.target, static_cast<char *>(nullptr)) != 0) {
      UPDT_LOG("Failed to update %s on kestboot1", c.file);
      return false;
    }
  }
  return true;
}

}  // namespace

int KESTFactorySpecialUpdate(void) {
  // cp -a would copy a link as a link, and wait on a FIFO: a source that is
  // there must be a regular file before the partition is mounted (a missing
  // one fails each attempt's copy, as it always did).
  for (const char *file : {"rd.gz", "zImage", "grub.conf"}) {
    struct stat st;
    if (::lstat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
      UPDT_LOG("%s of the update patch is not a regular file", file);
      UPDT_LOG("fail to specially upgrade factory partition");
      return -1;
    }
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool done = false;
    if (KESTBoot1Mount() != 0) {
      UPDT_LOG("Failed to mount factory partition");
    } else {
      done = CopyAll();
      KESTBoot1Unmount();
    }
    if (done) return 0;
    VLIBC_LOG(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
  }
  UPDT_LOG("fail to specially upgrade factory partition");
  return -1;
}
