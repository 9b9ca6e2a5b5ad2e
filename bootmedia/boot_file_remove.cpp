#define KEST_UNIT "updater"
// Removal of one file from the boot partition.
#include "updt_log.h"
#include "updt_exec.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"
#include "kest_boot_image.h"

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Runs "/bin/rm -f <path>" without a shell (the name must not be able to
// change the command) and returns the raw wait status as system() would:
// -1 when no child could be run.
int RemoveFile(const char *path) {
  const char *argv[] = {"/bin/rm", "-f", path, nullptr};
  UpdtExecOptions opt;
  opt.stdinFd = 0;
  UpdtRunStatus rs = UPDTRun(argv, opt);
  if (rs.kind == UpdtRunStatus::kExited) return rs.code << 8;
  return rs.kind == UpdtRunStatus::kKilled ? rs.signal : -1;
}

int Remove(const char *name) {
  KestBootMountHolder mounted;
  if (mounted.Mount() != 0) {
    UPDT_LOG("Failed to mount boot partition");
    return -1;
  }
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/%s", KEST_BOOT_MOUNT_POINT, name);
  if (access(path, F_OK) != 0) return 0;
  int status = RemoveFile(path);
  int code = status == -1 ? 255 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  if (code != 0) UPDT_LOG("Failed to remove file:%s, Err[%d]", path, code);
  // An archive left in place is harmless: only a remove that could not be
  // started is a failure.
  return status;
}

}  // namespace

extern "C" int KESTBootFileRemove(const char *name) {
  try {
    if (name == nullptr) return -1;
    return Remove(name);
  } catch (...) {
    return -1;
  }
}
