/* Boot partition images and the checksum file checksum.kest. */
#ifndef KEST_BOOT_IMAGE_H
#define KEST_BOOT_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the boot image operations take of a run: the volume (backup and
 * install marker), the update patch directory and the eMMC-boot fact. */
typedef struct _tag_KEST_BOOT_RUN {
  const char *volume;
  const char *patchDir;
  int emmcBoot;
} KEST_BOOT_RUN;

/* One file of the boot partition. */
typedef struct _tag_KEST_BOOT_IMAGE {
  const char *name;   /* name on the boot partition, in checksum lines, backup, restore */
  const char *file;   /* name in the update patch directory (copied by the install) */
  uint64_t space;     /* 512 x block count of the patch's file, else of the old one, else 0 */
  int present;        /* 1 when the update patch directory holds file */
  int required;       /* 1 when every update patch must hold file */
} KEST_BOOT_IMAGE;

#define KEST_BOOT_IMAGE_COUNT 8
#ifndef KEST_BOOT_MOUNT_POINT
#define KEST_BOOT_MOUNT_POINT "/tmp/bootmnt"
#endif
#define KEST_CHECKSUM_FILE "checksum.kest"

/* Removes /tmp/bootmnt/<name> from the boot partition (mounted and unmounted
 * around it). Negative = the partition could not be mounted (or no name);
 * 0 = removed or not there; positive = rm's raw wait status when it exited
 * with a failure or was killed (as system() gives it). */
int KESTBootFileRemove(const char *name);

/* The constant template (zImage, rd.gz, vendor/vender, grub_cksum.kest,
 * hda1.tgz, updater, VERSION, checksum.kest). Never modified: every run works
 * on its own copy (KESTBootImageTableCopy). */
extern const KEST_BOOT_IMAGE g_kestBootImageTemplate[KEST_BOOT_IMAGE_COUNT];
/* Copies the template into table (count entries at most). Returns the count copied. */
int KESTBootImageTableCopy(KEST_BOOT_IMAGE *table, int count);

/* Fills present and space of each entry from the current directory (the update
 * patch directory) and, for missing optional files, from /tmp/bootmnt.
 * 0, or -1 when a required image is missing or a file cannot be examined. */
int KESTBootInitPatch(KEST_BOOT_IMAGE *table, int count);

/* Copies the present images to /tmp/bootmnt (removing updater, VERSION and,
 * unless the appliance boots from eMMC, hda1.tgz) and, unless smallUpdate,
 * rebuilds /tmp/bootmnt/checksum.kest from the patch's lines for the copied
 * images. 0; -1 when a command fails; the version reader's code (6 or 7) when
 * a version record cannot be read. */
int KESTBootInstallPatch(const KEST_BOOT_RUN *ctx, KEST_BOOT_IMAGE *table, int count, int smallUpdate);

/* 0 when dir matches its checksum.kest, else -1 (logged). */
int KESTBootVerifyPatch(const char *dir);

/* Verifies every checksum line of dir/checksum.kest (and its trailer, if any).
 * 0, or VLIBC_ERR_NO_DIRECTORY (no dir), VLIBC_ERR_OPEN, VLIBC_ERR_STAT,
 * VLIBC_ERR_BAD_OFFSET, VLIBC_ERR_SEEK, VLIBC_ERR_READ, VLIBC_ERR_WRITE,
 * VLIBC_ERR_CHECKSUM (malformed file or mismatch), VLIBC_ERR_SYSCALL (cksum
 * cannot be run or fails). Codes are returned, not recorded in the error state. */
int KESTChecksumFileVerify(const char *dir);

/* Sample sum of 4 bytes of path. *offset in: negative picks a random sample
 * offset, otherwise it is an offset field (size + sample offset). Out: the
 * sample offset, the sum of the sampled bytes, the size. Fixed answers for
 * block devices (0, 117, 2552), character devices (0, 130, 1814), FIFOs
 * (0, 51, 1824) and empty files (0, 0, 2767); a symbolic link is not read
 * (offset = sum = sample offset). 0, or VLIBC_ERR_STAT, VLIBC_ERR_BAD_OFFSET,
 * VLIBC_ERR_OPEN, VLIBC_ERR_SEEK, VLIBC_ERR_READ. */
int KESTChecksumSample(const char *path, int64_t *offset, int64_t *sum, int64_t *size);

#ifdef __cplusplus
}
#endif

#endif
