#define KEST_UNIT "updater_util"  // log unit: starts every log line of this file
// Files under /tmp: the operator's markers that count only when they are
// root's, the clearing of a fixed name that another user took, and scratch
// files without a name.
#include "updt_tmp.h"

#include "updt_log.h"
#include "updt_report.h"

#include <kestcore/err.h>
#include <kestcore/file.h>
#include <kestcore/unique_dir.hpp>
#include <kestcore/unique_fd.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

using vlibc::UniqueFd;

// Deeper folders than this are not walked (each level holds a descriptor);
// such a tree is moved aside instead.
constexpr int kMaxDepth = 64;

// Removes name in dirFd and, for a folder, everything below it, never
// following a link and never crossing into a file system other than dev.
int ClearTree(int dirFd, const char *name, dev_t dev, int depth) {
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
  if (st.st_dev != dev) {
    errno = EXDEV;
    return -1;
  }
  if (depth >= kMaxDepth) {
    errno = ELOOP;
    return -1;
  }
  int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (sub < 0) return errno == ENOENT ? 0 : -1;
  struct stat opened;
  if (::fstat(sub, &opened) != 0 || opened.st_dev != dev) {
    ::close(sub);
    errno = EXDEV;
    return -1;
  }
  DIR *d = ::fdopendir(sub);
  if (d == nullptr) {
    ::close(sub);
    return -1;
  }
  vlibc::UniqueDir closer(d);
  std::vector<std::string> entries;
  while (struct dirent *de = ::readdir(d)) {
    if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) entries.emplace_back(de->d_name);
  }
  int result = 0;
  for (const std::string &e : entries) {
    if (ClearTree(::dirfd(d), e.c_str(), dev, depth + 1) != 0) result = -1;
  }
  if (result != 0) return -1;
  return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

// Moves what stands at name in dirFd to a fresh hidden name beside it, in
// the same file system: the name is free again even when the tree cannot be
// removed (too deep, or refilled while it was removed).
bool MoveAside(int dirFd, const char *name, std::string *aside) {
  for (int tries = 0; tries < 16; ++tries) {
    char other[96];
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::snprintf(other, sizeof(other), ".updater-removed.%d.%ld.%d", static_cast<int>(::getpid()),
                  static_cast<long>(ts.tv_nsec), tries);
    if (::syscall(SYS_renameat2, dirFd, name, dirFd, other, RENAME_NOREPLACE) == 0) {
      *aside = other;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool UPDTRootOwnedFile(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int UPDTTmpMarkerOpen(const char *path) {
  if (path == nullptr) return -1;
  // O_NONBLOCK: a FIFO at the name is opened at once, and refused below.
  UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno != ENOENT) UPDT_LOG("%s is not a file of root's, ignored", path);
    return -1;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !UPDTRootOwnedFile(st) || st.st_size > UPDT_TMP_MARKER_MAX) {
    UPDT_LOG("%s is not a file of root's, ignored", path);
    return -1;
  }
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

int UPDTTmpMarkerExists(const char *path) {
  UniqueFd fd(UPDTTmpMarkerOpen(path));
  return fd ? 1 : 0;
}

int UPDTTmpMarkerGetKeyValue(const char *path, const char *key, char *buf, int size) {
  UniqueFd fd(UPDTTmpMarkerOpen(path));
  if (!fd) {
    VLIBCErrSet(VLIBC_ERR_OPEN, __FILE_NAME__, __LINE__);
    return 0;
  }
  // The checked file itself, through its descriptor: whatever is put at the
  // name meanwhile is not read.
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd.get());
  return VLIBCFileGetKeyValue(self, key, buf, size, 0);
}

int UPDTTmpMarkerCreate(const char *path) {
  if (UPDTTmpMarkerExists(path)) return 0;
  UniqueFd fd(UPDTTmpFileOpen(path, 0644, false));
  return fd ? 0 : -1;
}

int UPDTTmpNameClear(const char *path) {
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  std::string dir(path), name;
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) {
    name = dir;
    dir = ".";
  } else {
    name = dir.substr(slash + 1);
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return -1;
  struct stat pst;
  if (::fstat(parent.get(), &pst) != 0) return -1;
  // The user may refill a folder while it is removed: a few rounds, then
  // it is moved aside.
  for (int round = 0; round < 3; ++round) {
    if (ClearTree(parent.get(), name.c_str(), pst.st_dev, 0) == 0) return 0;
    if (errno == EXDEV) break;  // a mount below: never left, never moved
  }
  int e = errno;
  std::string aside;
  struct stat st;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      MoveAside(parent.get(), name.c_str(), &aside)) {
    UPDT_LOG("%s could not be removed, moved aside to %s/%s", path, dir.c_str(), aside.c_str());
    ClearTree(parent.get(), aside.c_str(), pst.st_dev, 0);
    return 0;
  }
  errno = e;
  return -1;
}

int UPDTScratchFileOpen(const char *what) {
  return static_cast<int>(::syscall(SYS_memfd_create, what ? what : "scratch", MFD_CLOEXEC));
}
