// Lists the patch directory's regular files that SystemPatchFileKept accepts into the caller's
// 64-byte name slots, logging every failure to syslog with unit and line.
#define KEST_UNIT "system_patch_file_get"
#include "system_patch_file.h"

#include <kestcore/unique_dir.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstring>

extern "C" int SystemPatchFileGet(const char *dir, char (*names)[SYSTEM_PATCH_NAME_SLOT], size_t size, int *count) {
  if (dir == nullptr || names == nullptr || count == nullptr) {
    syslog(LOG_ERR, "%s:%d parameter cannot be NULL", KEST_UNIT, __LINE__);
    return -1;
  }
  vlibc::UniqueDir d(opendir(dir));
  if (!d) {
    syslog(LOG_ERR, "%s:%d failed to open %s directory", KEST_UNIT, __LINE__, dir);
    return -5;
  }
  const size_t slots = size / SYSTEM_PATCH_NAME_SLOT;
  size_t n = 0;
  while (struct dirent *e = readdir(d.get())) {
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link to a regular file stat as a link, so it is skipped along
    // with . and .. and subfolders.
    if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!SystemPatchFileKept(e->d_name)) continue;
    size_t len = std::strlen(e->d_name);
    if (len >= SYSTEM_PATCH_NAME_SLOT) {
      syslog(LOG_ERR, "%s:%d file name too long for rgszPathInfo[][]: %s", KEST_UNIT, __LINE__, e->d_name);
      *count = static_cast<int>(n);
      return -7;
    }
    // A size of 200 gives 3 slots. The overlong-name check comes first, and either -7 leaves
    // *count at the names copied so far.
    if (n >= slots) {
      syslog(LOG_ERR, "%s:%d not enough space for rgszPathInfo[][]", KEST_UNIT, __LINE__);
      *count = static_cast<int>(n);
      return -7;
    }
    std::memcpy(names[n], e->d_name, len + 1);
    ++n;
  }
  *count = static_cast<int>(n);
  return 0;
}
