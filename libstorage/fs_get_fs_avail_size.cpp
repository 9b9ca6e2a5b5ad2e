#define KEST_UNIT "fs_get_fs_avail_size"
// Free space of the file system holding a path.
#include <keststorage/fs.h>

#include <sys/statfs.h>
#include <syslog.h>

extern "C" uint64_t FSGetFsAvailSize(const char *path) {
  if (!path) {
    syslog(LOG_ERR, "%s(%d)bad parameter", KEST_UNIT, __LINE__);
    return 0;
  }
  struct statfs sfs;
  if (statfs(path, &sfs) != 0) return 0;
  return static_cast<uint64_t>(sfs.f_bsize) * sfs.f_bavail;
}
