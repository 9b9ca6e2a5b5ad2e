// Shared by the mount table units; not installed.
#ifndef FS_INFO_INTERNAL_H
#define FS_INFO_INTERNAL_H

#include <keststorage/fs.h>

#include <stdio.h>
#include <sys/statfs.h>

namespace keststorage {

// Fills slots[i] for each of the n requested mount points from the mount
// table (see FSInfoGetAll). slots must hold n null pointers. Returns the
// number of slots filled, or -1 (logged; every record freed).
int FSInfoScan(const char *const *paths, int n, FS_INFO **slots);

// The file system facts of a mount point (statfs in FSInfoScan).
typedef int (*StatFsFn)(const char *path, struct statfs *buf);

// FSInfoScan over the mount table read from tab (setmntent format), with the
// facts of each matched mount point from statFs.
int FSInfoScanTable(FILE *tab, const char *const *paths, int n, FS_INFO **slots, StatFsFn statFs);

// FSPathEnum over the mount table read from tab (setmntent format).
int FSPathEnumTable(FILE *tab, const FS_PATH_FILTER *filter, VLIBCSzList **plist);

}  // namespace keststorage

#endif
