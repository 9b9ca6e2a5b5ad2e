#define KEST_UNIT "tree_remove"  // log unit: starts every log line of this file
#include "updt_signed.h"

#include <kestcore/unique_dir.hpp>
#include <kestcore/unique_fd.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Empties the folder held by dirFd; links are removed, never followed.
int Empty(int dirFd, int depth) {
  if (depth > 64) {
    errno = ELOOP;
    return -1;
  }
  int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  vlibc::UniqueDir d(fdopendir(fd));
  if (!d) {
    close(fd);
    return -1;
  }
  int rc = 0;
  std::vector<std::string> names;
  while (struct dirent *de = readdir(d.get())) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    names.emplace_back(de->d_name);
  }
  for (const std::string &n : names) {
    if (unlinkat(dirFd, n.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      rc = -1;
      continue;
    }
    vlibc::UniqueFd sub(openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub || Empty(sub.get(), depth + 1) != 0 || unlinkat(dirFd, n.c_str(), AT_REMOVEDIR) != 0) rc = -1;
  }
  return rc;
}

}  // namespace

int UPDTTreeRemove(int parentFd, const char *name) {
  vlibc::UniqueFd dir(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno == ENOENT ? 0 : -1;
  // A folder copied with its own modes may deny its owner writing: root may
  // remove entries anyway.
  int rc = Empty(dir.get(), 0);
  dir.reset();
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) return -1;
  return rc;
}
