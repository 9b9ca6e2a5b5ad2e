// Runs the pre- and post-update hook tables, each action in a child process of its own, and turns
// the cluster preparation's results into hook failure codes. UPDTHookRun reads the running build,
// picks a table, and UPDTHookTableRun walks it up to the entry without action. UPDTHookEntryRun
// skips entries meant for older builds, and UPDTHookActionExec forks, runs the action and maps the
// child's end to a status.
#define KEST_UNIT "updater_hook"
#include "updt_log.h"
#include "updt_exec.h"
#include "updt_hook.h"

#include "ccc.h"
#include "updt_hook_clusterpair.h"

#include <kestcore/file.h>
#include <kestcore/proc.h>

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

// Entries run in table order, so the cluster preparation comes before the pair hook; the vault
// entry applies only while the running build is at most 23722.
extern "C" const UPDT_HOOK_ENTRY g_UPDTPreHookTable[] = {
    {0, UPDTHookVmClusterPrepare, UPDT_HOOK_HARD},
    {0, UPDTHookClusterPairPre, UPDT_HOOK_HARD},
    {23722, UpdateKestPKIVaultKey, UPDT_HOOK_SOFT},
    {0, nullptr, 0},
};

extern "C" const UPDT_HOOK_ENTRY g_UPDTPostHookTable[] = {
    {0, UPDTHookVmClusterRollback, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

namespace {

bool RunningBuildGet(uint32_t *build) {
  char buf[16] = {0};
  // An empty value counts as a failure just like a missing one.
  if (VLIBCFileGetKeyValue(UPDT_HOOK_VERSION_FILE, "buildnumber", buf, sizeof(buf), 0) <= 0) return false;
  *build = static_cast<uint32_t>(std::strtol(buf, nullptr, 10));
  return true;
}

}  // namespace

extern "C" int UPDTHookActionExec(UPDT_HOOK_ACTION action) {
  // The action's status is collected here even when whoever started the
  // updater left SIGCHLD ignored.
  UpdtChildWaitScope reaping;
  pid_t pid = VLIBCProcForkCloseIO();
  if (pid < 0) {
    UPDT_LOG("fork failed");
    return -1;
  }
  if (pid == 0) {
    int rc = -1;
    try {
      // No exception may leave the child, so any one becomes failure code -1.
      if (action) rc = action();
    } catch (...) {
      rc = -1;
    }
    // _exit keeps the child from running exit handlers or flushing stdio buffers it shares with
    // the parent. The mask makes -1 come back as 255.
    _exit(rc & 0xff);
  }
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    UPDT_LOG("failed to wait for the hook action, %m");
    return -1;
  }
  // A crashed action did not do its work: it must not pass for a success.
  if (WIFSIGNALED(status)) {
    UPDT_LOG("hook action was killed by signal %d", WTERMSIG(status));
    // Example: a child killed by signal 9 gives 137.
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

extern "C" int UPDTHookEntryRun(const UPDT_HOOK_ENTRY *entry, uint32_t build) {
  if (!entry) {
    UPDT_LOG("bad parameter");
    return -1;
  }
  if (entry->version != 0) {
    // Example: an entry for 23722 runs on build 23700 or 23722 and is skipped on 23739; build 0
    // lets every entry run.
    if (entry->version < build) return 0;
    UPDT_LOG("execute hook action for version: %d", static_cast<int>(entry->version));
  }
  int rc = UPDTHookActionExec(entry->action);
  if (rc != 0) UPDT_LOG("failed to execute action: %d", static_cast<int>(entry->version));
  return rc;
}

extern "C" int UPDTHookTableRun(const UPDT_HOOK_ENTRY *table, int pre, uint32_t build) {
  if (!table) return 0;
  for (const UPDT_HOOK_ENTRY *e = table; e->action; ++e) {
    int rc = UPDTHookEntryRun(e, build);
    if (rc == 0) continue;
    // A failed soft pre-hook is passed over with no log of its own here; its failure was logged by
    // UPDTHookEntryRun.
    if (pre == 1) {
      if (e->type == UPDT_HOOK_HARD) {
        UPDT_LOG("upgrade flow is interruptted by hard type pre-hook, err=%d", rc);
        return rc;
      }
    } else {
      UPDT_LOG("post-hook of version %d failed, err=%d", static_cast<int>(e->version), rc);
    }
  }
  return 0;
}

extern "C" int UPDTHookRun(int pre) {
  uint32_t build = 0;
  if (!RunningBuildGet(&build)) {
    UPDT_LOG("Failed to get buildnum from %s", UPDT_HOOK_VERSION_FILE);
    build = 0;
  }
  // Any pre value other than 1 is turned into 0 for the post table.
  return UPDTHookTableRun(pre == 1 ? g_UPDTPreHookTable : g_UPDTPostHookTable, pre == 1 ? 1 : 0, build);
}

extern "C" int UPDTHookVmClusterPrepare(void) {
  if (CCCIsRunning() == 0) return 0;
  switch (CCCHostUpgradePrepare()) {
    case 0:
    case 1:
      return 0;
    case 2:
      return 56;
    case 3:
      return 58;
    // Every other result, such as -1 from unreadable versions or 4 for a missing program, becomes
    // 57.
    default:
      return 57;
  }
}
