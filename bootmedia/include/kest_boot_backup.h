// Backup and restore of the boot images around an install on the boot
// partition (mounted at /tmp/bootmnt). Only entries whose present flag is 1
// take part; the files are named after each entry's name.
#ifndef KEST_BOOT_BACKUP_H
#define KEST_BOOT_BACKUP_H

#include "kest_boot_image.h"
#include "updt_settings.h"

// Directory of the backup in the update volume.
#define KEST_BOOT_BACKUP_DIR "kestb@ckup"

// Copies the boot partition's current images into <volume>/kestb@ckup (the
// volume of ctx).
// 0 backed up; -1 the directory cannot be made or a required image cannot be
// copied (later entries are not tried; the boot partition is untouched).
int KESTBootBackupImages(const UpdtRunSettings *ctx, const KEST_BOOT_IMAGE *table, int count);

// Copies each backed-up image back, or deletes the image when no backup of it
// exists. 0 every entry restored or skipped; -1 at least one failed (all are
// still tried).
int KESTBootRestoreImages(const UpdtRunSettings *ctx, const KEST_BOOT_IMAGE *table, int count);

// Marker of a boot image install in progress: <volume>/kestb@ckup.install,
// naming the update patch directory, a fingerprint of its checksum.kest and
// whether a backup was made. It is put in place (atomically) before
// the first image on the boot partition changes and taken away once the boot
// partition verifies again, new or restored.
#define KEST_BOOT_INSTALL_MARKER KEST_BOOT_BACKUP_DIR ".install"
// 0 written; -1 not (logged).
int KESTBootInstallMarkerSet(const UpdtRunSettings *ctx);
// Takes the marker away (nothing when there is none).
void KESTBootInstallMarkerClear(const UpdtRunSettings *ctx);
// At the start of an update run: when the marker of an interrupted install
// is there, mounts the boot partition and repairs it before anything else:
// nothing to do when it verifies, else the whole boot set comes back from the
// backup (checked against its checksum file when it has one), else, for an
// install made without a backup (group update), the new set is completed
// from the update patch directory (the current directory) when it holds the
// very patch of the marker. Logs what it
// did. 0 nothing found or repaired (marker taken away); -1 not repaired
// (the marker stays for the next run).
int KESTBootInstallRepair(const UpdtRunSettings *ctx);
// 0 when the boot partition mounted at /tmp/bootmnt verifies, else -1 (not logged).
int KESTBootSetVerifies(void);
// 0 when <volume>/kestb@ckup verifies against its checksum file, else -1.
int KESTBootBackupVerifies(const UpdtRunSettings *ctx);

#endif
