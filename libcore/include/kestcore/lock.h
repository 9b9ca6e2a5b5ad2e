/* Named file locks under /run/kestsdk/lock.
 *
 * A lock is flock on an open stream of its lock file. Each lock has a one-bit
 * id (bits 4-31); a request is the OR of lock ids and the flock operation in
 * the low 4 bits (LOCK_SH 1, LOCK_EX 2, LOCK_NB 4). Each thread has its own
 * table: a lock the thread already holds is taken again by raising its hold
 * count, and every child forked by the thread starts with an empty table
 * (the files are closed there without unlocking, so the parent's locks stay). */
#ifndef KESTCORE_LOCK_H
#define KESTCORE_LOCK_H

#include <kestcore/export.h>

#include <stdio.h>

VLIBC_EXTERN_C_BEGIN

#define VLIBC_LOCK_DIR "/run/kestsdk/lock"

/* Lock ids, listed in table order (the order a request takes its locks). */
#define VLIBC_LOCK_KESTINFO       0x00000800u
#define VLIBC_LOCK_PW             0x00000010u
#define VLIBC_LOCK_GR             0x00000020u
#define VLIBC_LOCK_RC             0x00000080u
#define VLIBC_LOCK_HOST           0x00000100u
#define VLIBC_LOCK_SMB            0x00000040u
#define VLIBC_LOCK_EXPORTS        0x00000200u
#define VLIBC_LOCK_NW             0x00000400u
#define VLIBC_LOCK_APPLE          0x00001000u
#define VLIBC_LOCK_SNMP           0x00002000u
#define VLIBC_LOCK_WIN            0x00004000u
#define VLIBC_LOCK_TAPEBKP        0x00008000u
#define VLIBC_LOCK_CONNECT        0x00010000u
#define VLIBC_LOCK_USBIDMAP       0x00020000u
#define VLIBC_LOCK_DUSERUID       0x00040000u
#define VLIBC_LOCK_DUSERGID       0x00080000u
#define VLIBC_LOCK_FSTAB          0x00100000u
#define VLIBC_LOCK_HOTSWAP        0x00200000u
#define VLIBC_LOCK_SPACE          0x00400000u
#define VLIBC_LOCK_TTYS1          0x00800000u
#define VLIBC_LOCK_SRVMGR         0x01000000u
#define VLIBC_LOCK_KESTMOUNT      0x02000000u
#define VLIBC_LOCK_LUNBKPTASK     0x04000000u
#define VLIBC_LOCK_LUNBKP_ENV     0x08000000u
#define VLIBC_LOCK_PKG            0x10000000u
#define VLIBC_LOCK_FTP_CURRLOG    0x20000000u
#define VLIBC_LOCK_SSHD_REFERNCE  0x40000000u
#define VLIBC_LOCK_SFTP_CURRLOG   0x80000000u

/* Low 4 bits of a request: the flock operation. */
#define VLIBC_LOCK_OP_MASK        0x0000000Fu

#define VLIBC_FILE_LOCK_COUNT 28

/* One entry of a thread's table. Free: no stream, count 0. Held: stream open,
 * count >= 1, op the flock operation taken. */
typedef struct VLIBC_FILE_LOCK {
  FILE *stream;
  const char *path;
  unsigned int id;
  int count;
  int op;
} VLIBC_FILE_LOCK;

/* Takes every lock of request, in table order, with its flock operation.
 * timeout: seconds to keep retrying (every 50 ms; the clock counts the sleeps
 * only), 0 for one attempt, -1 without limit (below -1: no attempt). A request that cannot get all
 * its locks holds none of them while it waits, and a failed request leaves the
 * table as it was. A lock held with LOCK_SH is never made exclusive.
 * 0 when all are held; -1 with VLIBC_ERR_LOCK, or VLIBC_ERR_OPEN when the lock
 * files cannot be created. */
VLIBC_API int VLIBCFileLock(unsigned int request, int timeout);

/* Releases the locks of ids that the thread holds: lowers the hold count, or
 * at count 1 unlocks and closes the lock file. 0, or -1 when a release failed
 * (VLIBC_ERR_UNLOCK when the unlock itself failed). */
VLIBC_API int VLIBCFileUnlock(unsigned int ids);

/* Creates every missing lock file (mode 0444) in the existing directory
 * VLIBC_LOCK_DIR. 0 when each is a regular file; -1 with VLIBC_ERR_OPEN. */
VLIBC_API int VLIBCFileLockCheckDir(void);

/* The calling thread's table: VLIBC_FILE_LOCK_COUNT entries in table order,
 * followed by one whose id is 0. */
VLIBC_API VLIBC_FILE_LOCK *VLIBCFileLockTableGet(void);

/* Forgets every lock of the thread without unlocking (closes the streams; for
 * a forked child). 0, or -1 when closing a lock file failed. */
VLIBC_API int VLIBCFileLockTableRelease(void);

VLIBC_EXTERN_C_END

#endif
