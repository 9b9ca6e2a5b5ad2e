// Adds to the caller's list the names in a directory that are folders, regular files or both,
// optionally only those matching a pattern. It answers the list's whole count, items already there
// included.
#define KEST_UNIT "file_enum_dir"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/unique_dir.hpp>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

extern "C" VLIBC_API int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBCSzList **plist, int flags) {
  if (dir == nullptr || plist == nullptr || *plist == nullptr || flags < 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::UniqueDir d(opendir(dir));
  if (!d) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  // Asking for neither kind means both.
  if ((flags & (VLIBC_ENUM_DIR | VLIBC_ENUM_FILE)) == 0) flags |= VLIBC_ENUM_DIR | VLIBC_ENUM_FILE;
  const int match_flags = flags & ~(VLIBC_ENUM_DIR | VLIBC_ENUM_FILE);
  while (struct dirent *e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Names whose full path would pass 4095 bytes are skipped.
    if (std::strlen(dir) + 1 + std::strlen(e->d_name) > 4095) continue;
    struct stat st;
    // Links are followed, so a link to a folder counts as a folder; an entry that cannot be
    // stat'ed is skipped.
    if (fstatat(dirfd(d.get()), e->d_name, &st, 0) != 0) continue;
    bool take = ((flags & VLIBC_ENUM_DIR) && S_ISDIR(st.st_mode)) || ((flags & VLIBC_ENUM_FILE) && S_ISREG(st.st_mode));
    if (!take) continue;
    if (pattern != nullptr && !VLIBCFileLineMatch(e->d_name, pattern, match_flags)) continue;
    VLIBCSzListPush(plist, e->d_name);
  }
  return (*plist)->count;
}
