// Shared by the FS_INFO units; not installed.
#ifndef FS_INFO_INTERNAL_H
#define FS_INFO_INTERNAL_H

#include <keststorage/fs.h>

namespace keststorage {

// Fills slots[i] for each of the n requested mount points from the mount
// table (see FSInfoGetAll). slots must hold n null pointers. Returns the
// number of slots filled, or -1 (logged; every record freed).
int FSInfoScan(const char *const *paths, int n, FS_INFO **slots);

}  // namespace keststorage

#endif
