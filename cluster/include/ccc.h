/* Virtual-machine cluster compatibility check.
 *
 * A host of the virtual-machine cluster (the Vmcraft package) must tell the
 * cluster before it is updated: when the new system can work with the
 * cluster as it runs now, the host's guests are shut down; otherwise the
 * package's upgrade-prepare program puts the cluster into an incompatible
 * upgrade. The package's programs are run by argument vector, never through a
 * shell. */
#ifndef UPDT_CCC_H
#define UPDT_CCC_H

#ifdef __cplusplus
extern "C" {
#endif

#define CCC_INFO_CONF "/usr/kest/etc/ccc/cccinfo.conf"
#define CCC_INCOMPATIBLE_MARKER "/usr/kest/etc/ccc/incompatible.upgrading"
#define CCC_COMPAT_OVERRIDE "/tmp/ccc.compatibility.record.overwrite.qc"
#define CCC_FORCE_INCOMPATIBLE "/tmp/.ccc.force.incompatible.upgrade"
#define CCC_SYSTEM_VERSION "/etc.defaults/VERSION"
#define CCC_UPGRADE_PREPARE_SYSTEM "/usr/kest/bin/kestcccupgradeprepare"
#define CCC_UPGRADE_PREPARE_PACKAGE "/var/packages/Vmcraft/target/bin/kestcccupgradeprepare"
#define CCC_TOOL "/var/packages/Vmcraft/target/bin/kestccctool"
#define CCC_GUEST "/var/packages/Vmcraft/target/bin/kestcccguest"

/* Build and small-fix number from which the cluster accepts a host update as
 * compatible, unless CCC_COMPAT_OVERRIDE says otherwise. */
#define CCC_COMPATIBLE_BUILD 23527
#define CCC_COMPATIBLE_SMALLFIX 0

/* Results of CCCHostUpgradePrepare (other positive values are the
 * upgrade-prepare program's own exit status). */
#define CCC_PREPARE_DONE 0
#define CCC_PREPARE_ALREADY_INCOMPATIBLE 1
#define CCC_PREPARE_NO_PROGRAM 4

/* Results of CCCVersionCompatibilityCheck. */
#define CCC_COMPATIBLE 0
#define CCC_VERSION_UNREADABLE 1
#define CCC_INCOMPATIBLE 2

/* 1 when this appliance is a cluster member (runccc=yes in CCC_INFO_CONF,
 * any case), else 0. Tested with effective ids raised to 0. */
int CCCIsRunning(void);

/* 1 when the cluster is already in an incompatible upgrade (the marker is a
 * regular file), else 0. Tested with effective ids raised to 0. */
int CCCIsIncompatibleUpgrading(void);

/* Build and small-fix number of the running system (decimal; a missing key
 * counts as 0, an unreadable small-fix number too). 0, or -1 when an output
 * is null or the build number cannot be read. */
int CCCCurrentVersionGet(int *pBuild, int *pSmallfix);

/* The compatible version: CCC_COMPATIBLE_BUILD/SMALLFIX, or both values of
 * CCC_COMPAT_OVERRIDE when it is root's own regular file (uid 0, not
 * writable by group or others, one link, at most UPDT_TMP_MARKER_MAX bytes)
 * holding both keys. 0, or -1 for a null output. */
int CCCCompatibleVersionGet(int *pBuild, int *pSmallfix);

/* CCC_COMPATIBLE, CCC_INCOMPATIBLE (running version below the compatible one)
 * or CCC_VERSION_UNREADABLE. */
int CCCVersionCompatibilityCheck(void);

/* Prepares the host for the update: 0 prepared (compatible: guests shut
 * down; incompatible: upgrade prepare succeeded); 1 the cluster is already
 * in an incompatible upgrade (nothing run); -1 the versions cannot be
 * compared; 4 no upgrade-prepare program or it cannot be run; any other
 * positive value is the upgrade-prepare program's exit status. The force
 * marker CCC_FORCE_INCOMPATIBLE, when it is root's own file, takes the
 * incompatible path whatever the versions say. */
int CCCHostUpgradePrepare(void);

/* Undoes an upgrade prepare with the cluster tool. 0 when the tool ran
 * (its exit status is not examined), -1 when it is missing or cannot run. */
int CCCUpgradePrepareRollback(void);

#ifdef __cplusplus
}
#endif

#endif
