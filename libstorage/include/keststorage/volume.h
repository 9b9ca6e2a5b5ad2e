/* Volume table, volume records and volume paths.
 *
 * The appliance's storage layer lists its volumes in /run/keststorage/volumetab,
 * one volume per line with six blank-separated columns:
 *   device  mount-point  status  task  location  container
 * This area reads that table, turns rows into volume records enriched with the
 * live facts of the mounted file system, and interprets volume paths. Every
 * chain returned here belongs to the caller (VolTabListFree, VolInfoListFree). */
#ifndef KESTSTORAGE_VOLUME_H
#define KESTSTORAGE_VOLUME_H

#include <kestcore/export.h>

#include <stdint.h>

VLIBC_EXTERN_C_BEGIN

#define KEST_VOLUME_TABLE_PATH "/run/keststorage/volumetab"
#define KEST_GLUSTER_CONF_PATH "/var/packages/Brickmgr/etc/kestgluster.conf"

/* Location bits: volume table column, filter masks and mount point prefix. */
#define VOL_LOC_INTERNAL 0x01 /* loc-internal, /volume<N> */
#define VOL_LOC_EUNIT    0x02 /* loc-eunit,    /volumeX<N> */
#define VOL_LOC_USB      0x04 /* loc-usb,      /volumeUSB<N> */
#define VOL_LOC_ESATA    0x08 /* loc-esata,    /volumeSATA<N> */
#define VOL_LOC_GLUSTER  0x40 /* (no word),    /volumeGluster<N> */

/* Container types. */
#define VOL_CNR_CROSS    0x01 /* cnr-cross */
#define VOL_CNR_INTERNAL 0x02 /* cnr-internal */
#define VOL_CNR_EUNIT    0x04 /* cnr-eunit */
#define VOL_CNR_OTHER    0x08 /* any other word */

/* Status and task of a row. */
#define VOL_STATUS_NORMAL  1
#define VOL_STATUS_CRASHED 2 /* crashed */
#define VOL_TASK_NONE      1
#define VOL_TASK_BUILDING  2 /* building */

/* Answers of a row filter. */
#define VOL_TAB_FILTER_KEEP      0 /* keep the row, go on */
#define VOL_TAB_FILTER_DROP      1 /* drop the row, go on */
#define VOL_TAB_FILTER_KEEP_STOP 2 /* keep the row, stop reading */
#define VOL_TAB_FILTER_ABORT     3 /* abort the whole enumeration */

/* One row of the volume table. */
typedef struct _tag_VOL_TAB_ {
  char szDevPath[128];
  char szMountPoint[128];
  uint32_t status;
  uint32_t task;
  uint32_t cnrType;
  uint32_t location;
  struct _tag_VOL_TAB_ *next;
} VOL_TAB;

/* One volume with the facts of its mounted file system. */
typedef struct _tag_VOL_INFO_ {
  int volNum;           /* number in the mount point, 0 when it has none */
  int volType;          /* location bit of the mount point's prefix */
  uint32_t cnrType;     /* from the row */
  int fsType;           /* FS_TYPE_* code; -1 when not mounted */
  char szDevPath[32];   /* from the row, cut to 31 characters */
  int isMounted;        /* 1 when a file system is mounted at the mount point */
  char szMountPoint[32];/* from the row, cut to 31 characters */
  uint64_t availBytes;  /* free bytes for unprivileged users; 0 when not mounted */
  uint64_t totalBytes;  /* size of the file system; 0 when not mounted */
  int isWritable;       /* mounted, not crashed, neither read-only nor corrupt */
  struct _tag_VOL_INFO_ *next;
} VOL_INFO;

/* Root of the volume or share that contains a path. */
typedef struct _tag_VOL_ROOT_ {
  char szRoot[128];
  uint32_t location;
} VOL_ROOT;

/* Row filter: fn answers one of VOL_TAB_FILTER_* for each row; arg is passed
 * through untouched. */
typedef int (*VOL_TAB_FILTER_FN)(const VOL_TAB *row, void *arg);
typedef struct _tag_VOL_TAB_FILTER_ {
  VOL_TAB_FILTER_FN fn;
  void *arg;
} VOL_TAB_FILTER;

/* Reads the volume table. On 0, *out holds the kept rows, the last kept line
 * of the file first (null when none; a missing table leaves *out untouched, so
 * preset it to null). A null filter (or a filter without a function) keeps
 * every row. Malformed rows are logged at debug priority and skipped.
 * -1: null out (VLIBC_ERR_BAD_PARAMETER), unreadable table, or the filter
 * answered VOL_TAB_FILTER_ABORT (every row is freed then). */
int KESTVolumeTableEnum(VOL_TAB **out, const VOL_TAB_FILTER *filter);

/* Row filter keeping the rows whose location bit is in *(int *)mask (mask 0
 * when arg is null). A null row answers VOL_TAB_FILTER_ABORT. */
int VolTabLocationFilter(const VOL_TAB *row, void *mask);

/* Converts rows (in chain order) into volume records and appends them, in the
 * reverse order of the rows, to *list. Internal and expansion-unit volumes
 * holding a brick of the distributed file system are left out unless brick
 * is set. With firstOnly set, stops after the first kept record.
 * 0, or -1: null list (VLIBC_ERR_BAD_PARAMETER), allocation failure
 * (VLIBC_ERR_NO_MEMORY) or an unparsable mount point (nothing appended). */
int VolInfoListGetByVolTabList(VOL_INFO **list, const VOL_TAB *rows, int firstOnly, int brick);

/* Internal and expansion-unit volumes, sorted by number. Null when there are
 * none (error state VLIBC_ERR_NONE) or on failure (VLIBC_ERR_VOLUME_TABLE,
 * VLIBC_ERR_VOLUME_INFO). */
VOL_INFO *KESTVolumeMountVolInfoEnum(int firstOnly, int brick);

/* Volumes of the locations in locMask (0 means VOL_LOC_INTERNAL): internal
 * and expansion-unit ones sorted first, then USB and eSATA ones unsorted. */
VOL_INFO *KESTVolumeMountVolAllEnum(int firstOnly, int locMask, int brick);

/* Orders the chain by volume number, ascending, relinking the records.
 * Returns the new head. */
VOL_INFO *VolInfoListSort(VOL_INFO *list);

void VolInfoListFree(VOL_INFO *list);
void VolTabListFree(VOL_TAB *list);

/* Kind and number of a volume mount point: 1 parsed, 0 not a supported volume
 * mount point, -1 null argument (VLIBC_ERR_BAD_PARAMETER). /volume and
 * /volumeX must be followed by digits only up to the end or the next slash. */
int KESTVolumePathParse(const char *path, int *volNum, int *volType);

/* Root of the volume, snapshot or share holding path. 0 found; -1 not a
 * volume path, or a null argument (VLIBC_ERR_BAD_PARAMETER). */
int KESTVolumePathRootParse(const char *path, VOL_ROOT *root);

/* 1 when the volume holding path carries a brick of the distributed file
 * system on this storage node, 0 when not, negative on failure. */
int KESTVolumeIsUsedByGlusterfs(const char *path);

/* Distributed file system settings (KEST_GLUSTER_CONF_PATH). */
/* Result of VLIBCFileGetKeyValue for key; 0 without a settings file; -1 null key. */
int GlusterConfGet(const char *key, char *buf, int size);
/* role in 1..15, 0 when out of range, or the key read's result when below 1. */
int GlusterRoleGet(void);
/* The role when the node joined the cluster (join_kos_cms=yes and gluster_id
 * set), else 0 or the failing read's result. */
int GlusterJoinedRoleGet(void);
/* gluster_id of a joined node into buf (size at least 64). */
int GlusterIdGet(char *buf, int size);
/* 1 when the joined role has any of roleBits, 0 when not, or the role read's
 * result when it is 0 or negative. */
int GlusterRoleCheck(int roleBits);
/* GlusterRoleCheck(1). */
int GlusterIsStorageNode(void);

VLIBC_EXTERN_C_END

#endif
