// Runs one cluster operation of the updater and prints its result, so that
// simulator tests can drive the operations that the run modes call.
//   cluster_probe [--euid ID] OPERATION
// --euid drops the effective user and group id to ID first (the real and
// saved ids stay 0), as a caller running with other effective ids would.
#include "ccc.h"
#include "updt_hook_clusterpair.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct Op {
  const char *name;
  int (*fn)(void);
};

const Op kOps[] = {
    {"ccc-running", CCCIsRunning},
    {"ccc-incompatible-upgrading", CCCIsIncompatibleUpgrading},
    {"ccc-version-check", CCCVersionCompatibilityCheck},
    {"ccc-prepare", CCCHostUpgradePrepare},
    {"ccc-rollback", CCCUpgradePrepareRollback},
    {"ha-running", ClusterPairIsRunning},
    {"ha-active", ClusterPairIsActive},
    {"ha-pre", UPDTHookClusterPairPre},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "--euid") == 0) {
    auto id = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));
    if (setresgid(-1, id, -1) != 0 || setresuid(-1, id, -1) != 0) {
      perror("cluster_probe: setres[ug]id");
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc == 2 && strcmp(argv[1], "ccc-versions") == 0) {
    int b = -7, s = -7, cb = -7, cs = -7;
    int r1 = CCCCurrentVersionGet(&b, &s);
    int r2 = CCCCompatibleVersionGet(&cb, &cs);
    printf("%d %d %d %d %d %d\n", r1, b, s, r2, cb, cs);
    return 0;
  }
  for (const Op &op : kOps) {
    if (argc == 2 && strcmp(argv[1], op.name) == 0) {
      printf("%d\n", op.fn());
      // Back to root and dumpable, so that the leak checker can inspect us.
      if (setresuid(-1, 0, -1) != 0 || setresgid(-1, 0, -1) != 0) perror("cluster_probe: restore ids");
      prctl(PR_SET_DUMPABLE, 1);
      return 0;
    }
  }
  fprintf(stderr, "usage: cluster_probe OPERATION\n");
  return 2;
}
