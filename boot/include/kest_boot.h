/* Boot lock, boot partition mounts and the system partition's device.
 *
 * The boot device's partitions are /dev/kestboot1 (EFI files and factory
 * images) and /dev/kestboot2 (kernel, ramdisk, checksum file). Every program
 * that writes to them serialises on the boot lock: the SysV semaphore with key
 * KEST_BOOT_SEM_KEY (one semaphore, value 1 = free, 0 = held, every operation
 * with SEM_UNDO so that the kernel gives it back when a holder dies) together
 * with the kernel's install count in KEST_INSTALL_FLAG_FILE (writing "1"
 * raises it, "0" lowers it; a dead holder's raise is not undone).
 *
 * A mount operation takes the lock and mounts; the matching unmount unmounts
 * and gives the lock back. After a failed mount (-1) the lock has already
 * been given back: call nothing further. Mount operations never nest. */
#ifndef KEST_BOOT_H
#define KEST_BOOT_H

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_BOOT_SEM_KEY 0x27056375
#define KEST_INSTALL_FLAG_FILE "/proc/sys/kernel/kest_install_flag"
#define KEST_BOOT1_DEVICE "/dev/kestboot1"
#define KEST_BOOT2_DEVICE "/dev/kestboot2"
#define KEST_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define KEST_EFI_MOUNT_POINT "/boot/efi"

/* Stores the boot semaphore set's id in *semid, creating the set with value 1
 * when it does not exist yet (an existing set keeps its value). 1 = stored;
 * 0 = failure, or semid is NULL. */
int KESTBootSemGet(int *semid);
/* Gives the semaphore back (+1, SEM_UNDO). 1 = released; 0 = failure. */
int KESTBootSemPost(void);
/* Takes the semaphore (-1, SEM_UNDO; blocks without a time limit) and raises
 * the install count. 1 = both done; 0 = failure, nothing held. */
int KESTBootLockWait(void);
/* Lowers the install count and gives the semaphore back (the latter in any
 * case). 1 = count lowered; 0 = lowering failed. */
int KESTBootLockSignal(void);

/* Creates mountPoint (with parents) and mounts device there as ext2, else as
 * vfat (MS_SILENT, no data). The mount point must end up a directory owned by
 * root that nobody else can write, checked without following links: what
 * another user put there (or a link, or a directory writable by others) is
 * removed first; a non-directory of root's own is refused. A busy device or
 * mount point (EBUSY on the ext2 attempt) fails at once. 0 = mounted;
 * -1 = failure. */
int KESTBootDeviceMount(const char *device, const char *mountPoint);
/* mode 1: take the boot lock, mount device (NULL = /dev/kestboot2) at
 * /tmp/bootmnt; 0 = mounted, -1 = failed (lock given back). With the lock
 * held, a kestboot partition still mounted there was left by a holder that
 * died: it is unmounted first (logged). Any other mode: sync the mounted
 * file system, unmount /tmp/bootmnt (not following a link) and give back the
 * lock that the matching mount took; always 0. The mount goes ahead when the lock cannot be taken; the unmount
 * then leaves semaphore and install count alone. */
int KESTBootMount(const char *device, int mode);
/* As KESTBootMount for /dev/kestboot1 at /boot/efi. */
int KESTEfiMount(int mode);
int KESTBoot1Mount(void);
int KESTBoot1Unmount(void);
int KESTBoot2Mount(void);
int KESTBoot2Unmount(void);
/* Descriptor of the root of the boot partition mounted at /tmp/bootmnt by
 * KESTBootMount, owned by the mount (closed by the unmount); -1 when none. */
int KESTBootMountDirFd(void);

/* Mount points under names that others might reach (/tmp/bootmnt,
 * /boot/efi, /tmpRoot). KESTMountPointClear removes what stands at path
 * unless it is a directory owned by root that nobody else can write (or a
 * mounted file system): another user's file or folder, a link, a directory
 * writable by others (logged); 0, or -1 when it is a non-directory of
 * root's own (refused, logged). KESTMountPointCheck: 0 when path is such a
 * directory in a folder where nobody else can replace it, else -1 (logged).
 * Neither follows a link. */
int KESTMountPointClear(const char *path);
int KESTMountPointCheck(const char *path);

/* Writes the system partition's device ("/dev/md0" on models with a RAID
 * system partition, else "/dev/sda1"), cut to size bytes with its NUL.
 * 0 = written; -1 = NULL buffer or size below 1. */
int KESTDiskSysDevicePathGet(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
