/* Facts about the two-node high-availability pair that both the checks and
 * the hooks ask. */
#ifndef UPDT_CLUSTER_PAIR_H
#define UPDT_CLUSTER_PAIR_H

#ifdef __cplusplus
extern "C" {
#endif

#define HA_RUNNING_MARKER "/tmp/.ha.running"
#define HA_NOT_RUNNING_MARKER "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_MARKER "/tmp/ha_role_active"

/* 1 when the pair runs: HA_RUNNING_MARKER is a regular file, or (unless
 * HA_NOT_RUNNING_MARKER is) support_ha is yes in /etc.defaults/kestinfo.conf
 * and runha is yes in /etc/kestinfo.conf. Otherwise creates
 * HA_NOT_RUNNING_MARKER (never through a symbolic link) and gives 0. */
int ClusterPairIsRunning(void);

/* 1 when the pair runs and this node holds the active role, else 0. */
int ClusterPairIsActive(void);

#ifdef __cplusplus
}
#endif

#endif
