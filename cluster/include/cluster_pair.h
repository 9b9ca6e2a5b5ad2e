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

/* 1 when the pair runs: HA_RUNNING_MARKER is root's own regular file, or
 * (unless HA_NOT_RUNNING_MARKER is) support_ha is yes in
 * /etc.defaults/kestinfo.conf and runha is yes in /etc/kestinfo.conf.
 * Otherwise creates HA_NOT_RUNNING_MARKER (UPDTTmpMarkerCreate: never
 * through a link, never waiting on a FIFO) and gives 0. A marker counts only
 * when UPDTTmpMarkerExists says so. */
int ClusterPairIsRunning(void);

/* 1 when the pair runs and HA_ROLE_ACTIVE_MARKER is root's own file, else 0. */
int ClusterPairIsActive(void);

#ifdef __cplusplus
}
#endif

#endif
