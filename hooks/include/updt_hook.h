/* Pre- and post-update hooks.
 *
 * Two constant tables of hook entries, one run before an update (-k pre) and
 * one after it (-k post). Each entry names an action, the highest build number
 * of the running system for which the action is needed (0: every build) and
 * whether a failure of the action stops the update. Every action runs in a
 * child process of its own, one after the other. */
#ifndef UPDT_HOOK_H
#define UPDT_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_HOOK_VERSION_FILE "/etc.defaults/VERSION"

/* Hook types. */
#define UPDT_HOOK_SOFT 1 /* a failure is logged and ignored */
#define UPDT_HOOK_HARD 2 /* a failure of a pre-hook stops the update */

/* An action: 0 = success, any other value = failure code. */
typedef int (*UPDT_HOOK_ACTION)(void);

typedef struct _tag_UPDT_HOOK_ENTRY_ {
  uint32_t version;        /* highest running build it applies to; 0 = all */
  UPDT_HOOK_ACTION action; /* NULL ends a table */
  int type;                /* UPDT_HOOK_SOFT or UPDT_HOOK_HARD */
} UPDT_HOOK_ENTRY;

/* The tables, each ended by an entry without action. */
extern const UPDT_HOOK_ENTRY g_UPDTPreHookTable[];
extern const UPDT_HOOK_ENTRY g_UPDTPostHookTable[];

/* Runs the pre-hook table (pre == 1) or the post-hook table (any other value)
 * for the running build number (buildnumber of UPDT_HOOK_VERSION_FILE; 0 when
 * it cannot be read, so that every entry applies). Pre-hooks: 0, or the
 * failure code of the hard entry that stopped the run. Post-hooks: always 0,
 * each failure logged. */
int UPDTHookRun(int pre);

/* UPDTHookRun over an arbitrary table with a given running build number. */
int UPDTHookTableRun(const UPDT_HOOK_ENTRY *table, int pre, uint32_t build);

/* Runs one entry when it applies to the running build (version 0, or version
 * >= build). 0 when it does not apply or its action succeeded; the action's
 * result otherwise; -1 for a NULL entry. */
int UPDTHookEntryRun(const UPDT_HOOK_ENTRY *entry, uint32_t build);

/* Runs action in a child process whose standard streams are on /dev/null and
 * returns the child's exit status (0-255; an action's -1 becomes 255).
 * A child killed by a signal gives 128 + the signal number, never success.
 * -1 when no child could be made or it could not be waited for. */
int UPDTHookActionExec(UPDT_HOOK_ACTION action);

/* Virtual-machine cluster actions; both return 0 outside a cluster.
 * Prepare maps the host preparation's result: 0 or 1 -> 0, 2 -> 56,
 * 3 -> 58, anything else -> 57. Rollback: 0, or -1 when the rollback failed. */
int UPDTHookVmClusterPrepare(void);
int UPDTHookVmClusterRollback(void);

/* The key vault re-keying hook (updt_vault.h). */
int UpdateKestPKIVaultKey(void);

#ifdef __cplusplus
}
#endif

#endif
