// Appends the mount points of a mount table to the caller's list, reading entries with getmntent_r
// into a fixed line buffer. FSPathEnum opens the kernel's mount table and hands it to
// FSPathEnumTable, which skips aufs mounts and applies the optional prefix and access filter.
#define KEST_UNIT "fs_path_enum"
// Mount points of the mount table, optionally filtered.
#include <keststorage/fs.h>

#include "fs_info_internal.h"

#include <kestcore/unique_file.hpp>
#include <kestcore/unit.hpp>

#include <mntent.h>

#include <cstdio>
#include <cstring>

namespace keststorage {

int FSPathEnumTable(FILE *tab, const FS_PATH_FILTER *filter, VLIBCSzList **plist) {
  struct mntent ent;
  char line[4096];
  while (getmntent_r(tab, &ent, line, sizeof(line))) {
    if (std::strcmp(ent.mnt_type, "aufs") == 0) continue;
    if (filter) {
      // Plain prefix comparison: "/volume" keeps "/volume1" as well as "/volumeUSB1".
      if (filter->szPrefix && std::strncmp(ent.mnt_dir, filter->szPrefix, std::strlen(filter->szPrefix)) != 0)
        continue;
      if (filter->access != 0) {
        const char *o = ent.mnt_opts ? ent.mnt_opts : "";
        // Only the start of the option string is tested, so an entry is kept when its options
        // begin with "ro" or "rw" and the matching bit is set.
        bool keep = ((filter->access & FS_PATH_RO) && std::strncmp(o, "ro", 2) == 0) ||
                    ((filter->access & FS_PATH_RW) && std::strncmp(o, "rw", 2) == 0);
        if (!keep) continue;
      }
    }
    // A failed push ends the scan with -1.
    if (VLIBCSzListPush(plist, ent.mnt_dir) < 0) return -1;
  }
  return 0;
}

}  // namespace keststorage

extern "C" int FSPathEnum(const FS_PATH_FILTER *filter, VLIBCSzList **plist) {
  if (!plist || !*plist) {
    VLIBC_LOG(LOG_DEBUG, "bad parameter");
    return -1;
  }
  vlibc::UniqueMountTable tab(setmntent("/proc/mounts", "r"));
  if (!tab) {
    VLIBC_LOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
    return -1;
  }
  return keststorage::FSPathEnumTable(tab.get(), filter, plist);
}
