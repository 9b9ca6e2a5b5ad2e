#define KEST_UNIT "fs_path_enum"  // log unit: starts every log line of this file
// Mount points of the mount table, optionally filtered.
#include <keststorage/fs.h>

#include <kestcore/unit.hpp>

#include <mntent.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
struct MntCloser {
  void operator()(FILE *f) const {
    if (f) endmntent(f);
  }
};
}  // namespace

extern "C" int FSPathEnum(const FS_PATH_FILTER *filter, VLIBCSzList **plist) {
  if (!plist || !*plist) {
    VLIBC_LOG(LOG_DEBUG, "bad parameter");
    return -1;
  }
  std::unique_ptr<FILE, MntCloser> tab(setmntent("/proc/mounts", "r"));
  if (!tab) {
    VLIBC_LOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
    return -1;
  }
  struct mntent ent;
  char line[4096];
  while (getmntent_r(tab.get(), &ent, line, sizeof(line))) {
    if (std::strcmp(ent.mnt_type, "aufs") == 0) continue;
    if (filter) {
      if (filter->szPrefix && std::strncmp(ent.mnt_dir, filter->szPrefix, std::strlen(filter->szPrefix)) != 0)
        continue;
      if (filter->access != 0) {
        const char *o = ent.mnt_opts ? ent.mnt_opts : "";
        bool keep = ((filter->access & FS_PATH_RO) && std::strncmp(o, "ro", 2) == 0) ||
                    ((filter->access & FS_PATH_RW) && std::strncmp(o, "rw", 2) == 0);
        if (!keep) continue;
      }
    }
    if (VLIBCSzListPush(plist, ent.mnt_dir) < 0) return -1;
  }
  return 0;
}
