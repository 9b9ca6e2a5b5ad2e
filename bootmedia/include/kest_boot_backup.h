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

#endif
