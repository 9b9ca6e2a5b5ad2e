// Backup and restore of the boot images around an install on the boot
// partition (mounted at /tmp/bootmnt). Only entries whose present flag is 1
// take part; the files are named after each entry's name.
#ifndef KEST_BOOT_BACKUP_H
#define KEST_BOOT_BACKUP_H

#include "kest_boot_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Directory of the backup in the update volume.
#define KEST_BOOT_BACKUP_DIR "kestb@ckup"

// Copies the boot partition's current images into <volume>/kestb@ckup (the
// volume of ctx).
// 0 backed up; -1 the directory cannot be made or a required image cannot be
// copied (later entries are not tried; the boot partition is untouched).
int KESTBootBackupImages(const KEST_BOOT_RUN *ctx, const KEST_BOOT_IMAGE *table, int count);

// Copies each backed-up image back, or deletes the image when no backup of it
// exists. 0 every entry restored or skipped; -1 at least one failed (all are
// still tried).
int KESTBootRestoreImages(const KEST_BOOT_RUN *ctx, const KEST_BOOT_IMAGE *table, int count);

// Marker of a boot image install in progress: <volume>/kestb@ckup.install.
// It records the print (size and BLAKE2b-256) of every file of the backup,
// or, for an install without a backup (group update), of the patch's files.
// KESTBootBackupImages writes it once the backup compares equal with the
// boot partition; it stays until the run reaches an end by itself with the
// boot partition holding a whole set.
#define KEST_BOOT_INSTALL_MARKER KEST_BOOT_BACKUP_DIR ".install"
// Group update: records the patch's images (present entries of table, by
// their file names in the current directory). 0 written; -1 not (logged).
int KESTBootInstallMarkerSet(const KEST_BOOT_RUN *ctx, const KEST_BOOT_IMAGE *table, int count);
// Takes the marker away (nothing when there is none).
void KESTBootInstallMarkerClear(const KEST_BOOT_RUN *ctx);
// At the start of an update run that installs: when the marker of an
// interrupted install is there, mounts the boot partition and puts back
// exactly the set the marker records (the backup, or for a group update the
// same, unchanged patch), checks it on the boot partition and takes the
// marker away. Logs what it found and did, in the system log and the update
// log. 0 nothing to do or repaired; -1 the marker is corrupt, of another
// format, does not match the backup or the patch, or the repair failed:
// nothing is trusted, the marker stays and the run must stop.
int KESTBootInstallRepair(const KEST_BOOT_RUN *ctx);
// 0 when the boot partition mounted at /tmp/bootmnt holds exactly the set
// of the backup the marker records (compared byte for byte through the
// prints), else -1.
int KESTBootSetMatchesBackup(const KEST_BOOT_RUN *ctx);

#ifdef __cplusplus
}
#endif

#endif
