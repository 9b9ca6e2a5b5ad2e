#define KEST_UNIT "updater"
// Whole-file replacement inside a directory held by a descriptor.
#include "kest_boot_files.h"
#include "updt_exec.h"
#include "kest_boot.h"
#include "kest_boot_image.h"

#include <kestcore/atomic_file.hpp>
#include <kestcore/dir_tree.hpp>
#include <kestcore/fd_io.hpp>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestfiles {

namespace {

// Copies srcFd from its start to dst; false with errno.
bool Copy(int srcFd, int dst) {
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(srcFd, buf, sizeof(buf), off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!vlibc::WriteFull(dst, buf, static_cast<size_t>(n))) return false;
    off += n;
  }
}

bool NoRoom(int e) { return e == ENOSPC || e == EDQUOT; }

// Overwrites dirFd/name in place only where the new content certainly fits:
// the free room plus the blocks of the file it replaces. Otherwise ENOSPC
// and the file is left as it is.
int InPlace(int dirFd, const char *name, int srcFd) {
  struct stat src, old;
  struct statfs fs;
  if (::fstat(srcFd, &src) != 0 || ::fstatfs(dirFd, &fs) != 0) return -1;
  const uint64_t oldBytes = ::fstatat(dirFd, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)
                                ? 512ULL * static_cast<uint64_t>(old.st_blocks)
                                : 0;
  const uint64_t room = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize);
  if (BytesOnDisk(static_cast<uint64_t>(src.st_size), static_cast<uint64_t>(fs.f_bsize)) > room + oldBytes) {
    errno = ENOSPC;
    return -1;
  }
  vlibc::UniqueFd out(::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return -1;
  if (!Copy(srcFd, out.get()) || ::fsync(out.get()) != 0) return -1;
  return 0;
}

}  // namespace

uint64_t BytesOnDisk(uint64_t size, uint64_t blockSize) {
  if (blockSize < 512) blockSize = 512;
  const uint64_t data = (size + blockSize - 1) / blockSize;
  // Block pointers of an indirectly mapped file: one block of them per
  // blockSize / 4 data blocks, and the blocks that point to those.
  const uint64_t perBlock = blockSize / 4;
  const uint64_t pointers = (data + perBlock - 1) / perBlock;
  const uint64_t meta = pointers + (pointers + perBlock - 1) / perBlock + 2;
  return (data + meta) * blockSize;
}

int OpenBootDir() {
  int held = KESTBootMountDirFd();
  if (held >= 0) return ::fcntl(held, F_DUPFD_CLOEXEC, 0);
  return ::open(KEST_BOOT_MOUNT_POINT, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int ReplaceFile(int dirFd, const char *name, int srcFd, mode_t mode, bool *inPlace) {
  if (inPlace != nullptr) *inPlace = false;
  struct stat old;
  if (::fstatat(dirFd, name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  int e = 0;
  {
    vlibc::AtomicFile out;
    if (out.Open(dirFd, name, 0600) && Copy(srcFd, out.fd()) && out.Finish(0, 0, mode) && out.Replace()) {
      const int synced = out.dir_sync_error();
      if (synced == 0) return 0;
      errno = synced;
      return -1;
    }
    e = errno;
    // The unnamed copy and its blocks go with the writer, before any
    // in-place write needs them.
  }
  if (NoRoom(e) && inPlace != nullptr) {
    *inPlace = true;
    return InPlace(dirFd, name, srcFd);
  }
  errno = e;
  return -1;
}

void RemoveTempFiles(int dirFd) {
  // Every file of this directory is one of ours.
  vlibc::RemoveStaleTemps(dirFd, nullptr);
  // An older updater wrote its copies to ".<name>.kestnew".
  const size_t suffix = std::strlen(kTempSuffix);
  std::vector<std::string> names;
  vlibc::DirNames(dirFd, names);
  for (const std::string &n : names) {
    if (n[0] == '.' && n.size() > suffix + 1 && n.compare(n.size() - suffix, suffix, kTempSuffix) == 0)
      ::unlinkat(dirFd, n.c_str(), 0);
  }
}

int ReplaceDir(int dirFd, const char *from, const char *to) {
  struct stat st;
  if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (::renameat(dirFd, from, dirFd, to) != 0) return -1;
  } else if (::syscall(SYS_renameat2, dirFd, from, dirFd, to, RENAME_EXCHANGE) == 0) {
    // The old directory now has the temporary name.
    vlibc::RemoveTree(dirFd, from);
  } else {
    // No exchange on this file system: the old one goes aside first.
    std::string aside = std::string(to) + ".old";
    vlibc::RemoveTree(dirFd, aside.c_str());
    if (::renameat(dirFd, to, dirFd, aside.c_str()) != 0) return -1;
    if (::renameat(dirFd, from, dirFd, to) != 0) {
      int e = errno;
      ::renameat(dirFd, aside.c_str(), dirFd, to);
      errno = e;
      return -1;
    }
    vlibc::RemoveTree(dirFd, aside.c_str());
  }
  return ::fsync(dirFd) == 0 || errno == EINVAL ? 0 : -1;
}

}  // namespace kestfiles
