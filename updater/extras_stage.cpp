#define KEST_UNIT "updater_util"
// Extras of the staging (packages, index and image archives, the disk
// controller tool) and the removal of every staged file after a failure.
#include "updt_log.h"
#include "updt_path.h"
#include "updt_exec.h"
#include "updt_settings.h"
#include "updt_staging.h"
#include "staging_internal.h"

#include <unistd.h>

#include <cstring>

using updtstaging::ClearSourceRecord;
using updtstaging::Move;

void UPDTExtrasStage(const UpdtRunSettings &ctx) {
  try {
    char path[4096], cmd[4096];
    static const struct {
      const char *from, *to;
    } kMoves[] = {
        {"packages", UPDT_STAGED_PACKAGES},
        {"indexdb.txz", UPDT_STAGED_INDEXDB},
        {"kesthdpack_img.txz", UPDT_STAGED_HDPACK},
    };
    for (const auto &m : kMoves) {
      if (!UPDTFormat(path, sizeof(path), "%s/%s", ctx.patchDir, m.from)) {
        UPDT_LOG("path too long, not moved: %s", path);
        continue;
      }
      if (!UPDTExistsNoFollow(path)) continue;
      // Only what it claims to be is staged: a link, a FIFO or a device
      // would be taken up as root at the next start.
      if (!UPDTPatchItemUsable(ctx, m.from, std::strcmp(m.from, "packages") == 0)) {
        UPDT_LOG("mv %s to %s/%s fail.", m.from, ctx.volume, m.to);
        continue;
      }
      if (Move(ctx, m.from, m.to, cmd, sizeof(cmd)) != 0)
        UPDT_LOG("mv %s to %s/%s fail.", m.from, ctx.volume, m.to);
    }
    // A link (to /bin/sh, say) or anything but a regular file is not a tool
    // to stage.
    if (UPDTFormat(path, sizeof(path), "%s/%s", ctx.patchDir, UPDT_STAGED_SASTOOL) &&
        ::access(path, X_OK) == 0 && UPDTPatchItemUsable(ctx, UPDT_STAGED_SASTOOL, false)) {
      char old[4096];
      if (!UPDTFormat(old, sizeof(old), "%s/%s", ctx.volume, UPDT_STAGED_SASTOOL)) {
        UPDT_LOG("path too long, not removed: %s", old);
        return;
      }
      if (UPDTExistsNoFollow(old)) {
        if (UPDTRunSimple("/bin/rm", "-rf", "--", old, nullptr) != 0) UPDT_LOG("remove %s fail [%m]", old);
      }
      if (Move(ctx, UPDT_STAGED_SASTOOL, UPDT_STAGED_SASTOOL, cmd, sizeof(cmd)) != 0) UPDT_LOG("%s fail.", cmd);
    }
  } catch (...) {
  }
}

void UPDTStagedFilesClean(const UpdtRunSettings &ctx) {
  static const struct {
    const char *name;
    bool tree;
  } kStaged[] = {
      {UPDT_STAGED_TAR, false},     {UPDT_STAGED_TGZ, false},    {UPDT_STAGED_PACKAGES, true},
      {UPDT_STAGED_INDEXDB, false}, {UPDT_STAGED_HDPACK, false}, {UPDT_STAGED_SASTOOL, true},
  };
  char path[4096];
  for (const auto &s : kStaged) {
    if (!UPDTFormat(path, sizeof(path), "%s/%s", ctx.volume, s.name)) {
      UPDT_LOG("path too long, not removed: %s", path);
      continue;
    }
    if (!UPDTExistsNoFollow(path)) continue;
    if (s.tree) {
      if (UPDTRunSimple("/bin/rm", "-rf", "--", path, nullptr) != 0) UPDT_LOG("remove %s fail [%m]", path);
    } else if (::unlink(path) != 0) {
      UPDT_LOG("unlink %s fail [%m]", path);
    }
  }
  ClearSourceRecord(ctx);
}
