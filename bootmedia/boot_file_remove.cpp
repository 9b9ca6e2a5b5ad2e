#define KEST_UNIT "updater"
// Removal of one file from the boot partition.
#include "updt_log.h"
#include "updt_exec.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"
#include "kest_boot_image.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int Remove(const char *name) {
  KestBootMountHolder mounted;
  if (mounted.Mount() != 0) {
    UPDT_LOG("Failed to mount boot partition");
    return -1;
  }
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/%s", KEST_BOOT_MOUNT_POINT, name);
  if (access(path, F_OK) != 0) return 0;
  // No shell: the name cannot change the command.
  const char *argv[] = {"/bin/rm", "-f", path, nullptr};
  UpdtExecOptions opt;
  opt.stdinFd = 0;
  const UpdtRunStatus rs = UPDTRun(argv, opt);
  if (!rs.Ok()) UPDT_LOG("Failed to remove file:%s, Err[%d]", path, rs.kind == UpdtRunStatus::kNotStarted ? 255 : rs.Number());
  // The result as system() gives it: the raw wait status, -1 when no child
  // ran. An archive left in place is harmless: only a remove that could not
  // be started is a failure.
  switch (rs.kind) {
    case UpdtRunStatus::kExited: return rs.code << 8;
    case UpdtRunStatus::kKilled: return rs.signal;
    default: return -1;
  }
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
