/* Mounted file systems: what is mounted where, sizes and free space, and
 * directory paths created with a chosen owner and mode. */
#ifndef KESTSTORAGE_FS_H
#define KESTSTORAGE_FS_H

#include <stdint.h>

#include <kestcore/list.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FS_STATE_RW 1u
#define FS_STATE_RO 2u

#define FS_TYPE_VFAT 0u
#define FS_TYPE_EXT3 1u
#define FS_TYPE_EXT4 2u
#define FS_TYPE_BTRFS 3u
#define FS_TYPE_NTFS 5u
#define FS_TYPE_CIFS 6u
#define FS_TYPE_HFSPLUS 7u
#define FS_TYPE_ISO9660 8u
#define FS_TYPE_UDF 9u
#define FS_TYPE_GLUSTERFS 10u
#define FS_TYPE_UBIFS 11u
#define FS_TYPE_GVFS 12u
#define FS_TYPE_AUFS 13u
#define FS_TYPE_NFS 14u
#define FS_TYPE_EXFAT 18u
#define FS_TYPE_TROVEVFS 20u

/* One mounted file system (heap record, zero-filled). */
typedef struct _tag_FS_INFO {
  char szPath[256];      /* the mount point asked for */
  char szDevice[256];    /* the mount's source */
  uint64_t ullAvailBytes;  /* block size x blocks available to unprivileged users */
  uint64_t ullTotalBytes;  /* block size x total blocks */
  uint32_t state;        /* FS_STATE_RW or FS_STATE_RO (options "ro..." or containing "corrupt") */
  uint32_t fsType;       /* FS_TYPE_* */
  uint64_t ullFreeInodes;
  uint64_t ullTotalInodes;
} FS_INFO;

#define FS_PATH_RW 1
#define FS_PATH_RO 2
typedef struct _tag_FS_PATH_FILTER {
  const char *szPrefix; /* mount points beginning with it; NULL for all */
  int access;           /* FS_PATH_RW | FS_PATH_RO; 0 for all */
} FS_PATH_FILTER;

/* What is mounted at each mount point of list (exactly those paths; aufs
 * mounts never count). *out gets a heap array of list->count slots in the
 * order of the list; each filled slot holds an FS_INFO (FSInfoFree each, then
 * free the array). Returns the number of slots filled, or -1 (*out NULL). */
int FSInfoGetAll(const VLIBCSzList *list, FS_INFO ***out);
/* Appends the mount points of the mount table (table order, aufs skipped)
 * that pass filter (NULL: all) to *plist. 0, or -1. */
int FSPathEnum(const FS_PATH_FILTER *filter, VLIBCSzList **plist);
/* What is mounted at path (exactly that mount point; aufs never counts).
 * 1 and *out set (release with FSInfoFree); 0 not mounted (*out NULL); -1. */
int FSInfoGet(const char *path, FS_INFO **out);
/* Releases a record from FSInfoGet / FSInfoGetAll; NULL is ignored. */
void FSInfoFree(FS_INFO *info);
/* Bytes available to unprivileged users in the file system of path; 0 on failure. */
uint64_t FSGetFsAvailSize(const char *path);
/* Creates path and its missing parents. pos (may be NULL) gets the end of the
 * last component handled (the failing one on failure). replace: remove
 * non-directories in the way. uid/gid -1: no change (one of them -1: the
 * effective id); mode -1: 0777 under the process mask, else exactly mode.
 * 0, or -1 with VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_NO_MEMORY,
 * VLIBC_ERR_PATH_EXISTS, VLIBC_ERR_NOT_DIRECTORY or VLIBC_ERR_MKDIR. */
int KESTFSMkdirP(const char *path, char **pos, int replace, int uid, int gid, int mode);

#ifdef __cplusplus
}
#endif

#endif
