// Directory helpers on held descriptors, beside the atomic writer: a
// directory stream made from a descriptor, the names in a directory, and the
// removal of a tree. None of them follows a symbolic link. For the C++ units
// built on the core library; not installed.
#ifndef KESTCORE_DIR_TREE_HPP
#define KESTCORE_DIR_TREE_HPP

#include <kestcore/unique_dir.hpp>
#include <kestcore/unique_fd.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vlibc {

// A stream over the directory dirFd (which stays open and is not moved: the
// stream reads a duplicate). Empty on failure, with errno.
inline UniqueDir OpenDirStream(int dirFd) {
  int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return UniqueDir();
  DIR *d = ::fdopendir(dup);
  if (d == nullptr) {
    int e = errno;
    ::close(dup);
    errno = e;
  }
  return UniqueDir(d);
}

// The entries of dirFd but "." and "..", in directory order. false with errno
// when it cannot be read.
inline bool DirNames(int dirFd, std::vector<std::string> &names) {
  names.clear();
  UniqueDir d = OpenDirStream(dirFd);
  if (!d) return false;
  while (struct dirent *de = ::readdir(d.get())) {
    if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) names.emplace_back(de->d_name);
  }
  return true;
}

namespace detail {

inline int EmptyDir(int dirFd, int depth) {
  if (depth > 64) {
    errno = ELOOP;
    return -1;
  }
  std::vector<std::string> names;
  if (!DirNames(dirFd, names)) return -1;
  int rc = 0;
  for (const std::string &n : names) {
    if (::unlinkat(dirFd, n.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      rc = -1;
      continue;
    }
    UniqueFd sub(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub || EmptyDir(sub.get(), depth + 1) != 0 || ::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR) != 0) rc = -1;
  }
  return rc;
}

}  // namespace detail

// rm -rf of dirFd/name without following links or leaving the file system
// of dirFd's entries: a link, file or folder at name goes, with everything
// under a folder. 0 when nothing is left (also when nothing was there), else
// -1 with errno.
inline int RemoveTree(int dirFd, const char *name) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
  UniqueFd dir(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return -1;
  int rc = detail::EmptyDir(dir.get(), 0);
  dir.reset();
  if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return -1;
  return rc;
}

}  // namespace vlibc

#endif
