#define KEST_UNIT "updater_util"
// Whether an item of the update patch may be used as what it claims to be.
#include "updt_log.h"
#include "updt_exec.h"
#include "updt_staging.h"

#include <sys/stat.h>

#include <cerrno>

bool UPDTPatchItemUsable(const UpdtRunSettings &ctx, const char *name, bool dir) {
  char path[4096];
  if (!name || !UPDTFormat(path, sizeof(path), "%s/%s", ctx.patchDir, name)) return false;
  struct stat st;
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  if (dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) return true;
  UPDT_LOG("%s of the update patch is not a %s", name, dir ? "directory" : "regular file");
  return false;
}
