// Moves patchDir/from to volume/to with /bin/mv -f and leaves the command text in cmd for the
// caller's log. Returns -1 when a path does not fit, else what UPDTExecute returns.
#define KEST_UNIT "updater_util"
// The move of a patch item to its staged name on the volume.
#include "updt_log.h"
#include "updt_exec.h"
#include "staging_internal.h"

#include <cstdio>

namespace updtstaging {

int Move(const UpdtRunSettings &ctx, const char *from, const char *to, char *cmd, size_t cmdSize) {
  char src[4096], dst[4096];
  bool fits = UPDTFormat(src, sizeof(src), "%s/%s", ctx.patchDir, from);
  // Both paths are always formatted: fits comes last, so the second call is never skipped.
  fits = UPDTFormat(dst, sizeof(dst), "%s/%s", ctx.volume, to) && fits;
  if (!fits) {
    UPDTFormat(cmd, cmdSize, "/bin/mv -f %s/%s %s/%s", ctx.patchDir, from, ctx.volume, to);
    UPDT_LOG("command too long, not run: [%s]", cmd);
    return -1;
  }
  const char *argv[] = {"/bin/mv", "-f", "--", src, dst, nullptr};
  std::snprintf(cmd, cmdSize, "%s", UPDTRunText(argv).c_str());
  return UPDTExecute(argv);
}

}  // namespace updtstaging
