/* The cluster-pair pre-update hook.
 *
 * On the active node of a two-node high-availability pair whose cluster-pair
 * support is built into the system (no Failpair package), the pre-hook adds a
 * branch for the message "UPDT_PRE" to the partner's message handler
 * /tmp/ha/handle_ais.sh, copies the handler to the partner and sends it that
 * message, so that the partner waits for the update and keeps the pair
 * quiet meanwhile. Every program runs with an argument vector; the words read
 * from the pair tool only ever travel as single arguments. */
#ifndef UPDT_HOOK_CLUSTERPAIR_H
#define UPDT_HOOK_CLUSTERPAIR_H

#include "cluster_pair.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HA_PACKAGE_INFO "/var/packages/Failpair/INFO"
#define HA_TOOL "/usr/kest/kestha/sbin/kestha"
#define HA_HANDLER "/tmp/ha/handle_ais.sh"
#define HA_MESSAGE_UPDT_PRE "UPDT_PRE"

/* The pre-hook: 0 when there is nothing to do (no pair, passive node,
 * package installed, pair not healthy) or the partner was prepared; -1 when
 * the pair tool cannot be queried (or prints a word longer than its limit)
 * or the handler cannot be edited, copied or the message sent. */
int UPDTHookClusterPairPre(void);

/* The sed program that inserts the UPDT_PRE branch (561 characters). */
extern const char kUPDTClusterPairSedProgram[];

#ifdef __cplusplus
}
#endif

#endif
