#define KEST_UNIT "atomic_file"
// The atomic file writer and the clean-up of what killed writers left.
#include <kestcore/atomic_file.hpp>
#include <kestcore/unique_dir.hpp>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vlibc {

namespace {

// A temporary file bears an extended attribute while it is written: only a
// writer of the file can set or remove it, so a file still bearing it after
// its writer died is known to be one of ours and not, say, an operator's
// "VERSION.backup", whoever read it meanwhile.
constexpr char kTempAttr[] = "user.kest.tempfile";

// Where the file system keeps no extended attributes (vfat, the boot
// partition's when it is not ext2) the access time is the mark, as it was for
// earlier writers: a read can move it there.
constexpr time_t kTempMark = 0x4B455354;

constexpr size_t kSuffixLen = 7;  // ".XXXXXX"

// The marks as the file system keeps them: the attribute; or the access time,
// exact, or, where only the access date is kept, the midnight that starts
// the mark's day in the mount's time zone. Before it can be marked, a named
// temporary file is empty and has mode 000.
bool IsMarked(int fd, const struct stat &st) {
  char v;
  if (fgetxattr(fd, kTempAttr, &v, sizeof(v)) >= 0 || errno == ERANGE) return true;
  const time_t at = st.st_atim.tv_sec;
  return (st.st_atim.tv_nsec == 0 && at > kTempMark - 86400 && at <= kTempMark) ||
         ((st.st_mode & 07777) == 0 && st.st_size == 0);
}

mode_t CurrentUmask() {
  if (FILE *f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), f) != nullptr) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

bool Mark(int fd) {
  struct timespec ts[2] = {{kTempMark, 0}, {0, UTIME_OMIT}};
  const bool attr = fsetxattr(fd, kTempAttr, "1", 1, 0) == 0;
  return futimens(fd, ts) == 0 || attr;
}

void Unmark(int fd) {
  struct timespec ts[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  futimens(fd, ts);
  fremovexattr(fd, kTempAttr);
}

const char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string TempName(const std::string &name) {
  unsigned char rnd[6];
  if (getrandom(rnd, sizeof(rnd), 0) != static_cast<ssize_t>(sizeof(rnd))) {
    // getrandom cannot fail for six bytes once the pool is ready; mix the
    // clock and pid in case it is not.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long v = static_cast<unsigned long>(ts.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20);
    for (auto &c : rnd) {
      c = static_cast<unsigned char>(v);
      v = v * 6364136223846793005UL + 1442695040888963407UL;
      v ^= v >> 29;
    }
  }
  std::string temp = name + ".";
  for (unsigned char c : rnd) temp += kSuffixChars[c % 62];
  return temp;
}

// "<base>.XXXXXX"; any non-empty base when base is null.
bool IsTempNameOf(const char *name, const char *base) {
  const size_t n = std::strlen(name);
  if (n <= kSuffixLen) return false;
  const size_t b = n - kSuffixLen;
  if (base != nullptr && (std::strlen(base) != b || std::strncmp(name, base, b) != 0)) return false;
  if (name[b] != '.') return false;
  for (size_t i = b + 1; i < n; i++)
    if (std::strchr(kSuffixChars, name[i]) == nullptr) return false;
  return true;
}

void SplitPath(const std::string &path, std::string &dir, std::string &base) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// A name the writer can put a file at: one component, with room for the
// temporary suffix.
bool CheckName(const char *name) {
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    errno = EINVAL;
    return false;
  }
  if (std::strlen(name) + kSuffixLen > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Gives the unnamed file fd the name dir/to (which must not exist).
bool LinkUnnamed(int fd, int dir, const std::string &to) {
  if (linkat(fd, "", dir, to.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
  // Without CAP_DAC_READ_SEARCH the same link goes through /proc.
  char proc[64];
  std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

AtomicFile::~AtomicFile() {
  const int e = errno;  // a failing caller reports its own errno after us
  if (!temp_.empty()) unlinkat(dir_, temp_.c_str(), 0);
  if (out_ != nullptr)
    std::fclose(out_);
  else if (fd_ >= 0)
    close(fd_);
  errno = e;
}

bool AtomicFile::Open(const char *path, mode_t mode) {
  const std::string p = path;
  std::string dir, base;
  SplitPath(p, dir, base);
  if (p.size() + kSuffixLen > 4095 || base.empty()) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!CheckName(base.c_str())) return false;
  ownDir_.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!ownDir_) return false;
  dir_ = ownDir_.get();
  name_ = base;
  return OpenIn(mode);
}

bool AtomicFile::Open(int dirFd, const char *name, mode_t mode) {
  if (!CheckName(name)) return false;
  if (dirFd < 0 && dirFd != AT_FDCWD) {
    errno = EBADF;
    return false;
  }
  dir_ = dirFd;
  name_ = name;
  return OpenIn(mode);
}

bool AtomicFile::OpenIn(mode_t mode) {
  fd_ = openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd_ >= 0) {
    unnamed_ = true;
    if (flock(fd_, LOCK_EX) != 0 || !Mark(fd_)) return false;
  } else {
    // No unnamed files on this file system: name it from the start.
    for (int tries = 0; fd_ < 0 && tries < 100; tries++) {
      std::string temp = TempName(name_);
      int fd = openat(dir_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      struct stat st;
      if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) {
        int e = errno;
        unlinkat(dir_, temp.c_str(), 0);
        close(fd);
        errno = e;
        return false;
      }
      if (st.st_nlink == 0) {  // taken for a stale one before we locked it
        close(fd);
        continue;
      }
      fd_ = fd;
      temp_ = temp;
      // Where the file system keeps neither mark, a stale file is merely kept.
      Mark(fd_);
      fchmod(fd_, mode & ~CurrentUmask());
    }
    if (fd_ < 0) {
      errno = EEXIST;
      return false;
    }
  }
  out_ = fdopen(fd_, "w");
  return out_ != nullptr;
}

bool AtomicFile::Finish(uid_t uid, gid_t gid, mode_t mode) {
  if (std::fflush(out_) != 0) return false;
  // A named temporary file read while it was written lost its mark.
  if (!unnamed_) Mark(fd_);
  if (fsync(fd_) != 0) return false;
  if (uid != static_cast<uid_t>(-1)) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    if ((st.st_uid != uid || st.st_gid != gid) && fchown(fd_, uid, gid) != 0) return false;
    // After the owner change, which may clear set-id bits.
    if (fchmod(fd_, mode & 07777) != 0) return false;
  }
  return true;
}

bool AtomicFile::LinkTempName() {
  // Where the mark is an access time, whoever read the file meanwhile (a
  // checksum taken while it was written) moved it. Set again before the file
  // has a name that a killed writer could leave behind.
  Mark(fd_);
  for (int tries = 0; tries < 100; tries++) {
    std::string temp = TempName(name_);
    if (LinkUnnamed(fd_, dir_, temp)) {
      temp_ = temp;
      unnamed_ = false;
      // The link count lives in the inode: on a file system without a
      // journal (ext2) syncing the directory does not write it, and a power
      // cut after the rename would leave the name on an inode that still
      // reads as unlinked, which fsck then clears. Synced before the rename.
      return fsync(fd_) == 0;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void AtomicFile::SyncDir() {
  // A borrowed descriptor may be one fsync refuses (O_PATH): sync the
  // directory through one of our own then.
  int rc = dir_ != AT_FDCWD ? fsync(dir_) : -1;
  if (dir_ == AT_FDCWD || (rc != 0 && errno == EBADF)) {
    UniqueFd d(openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    rc = d ? fsync(d.get()) : -1;
  }
  dirSyncError_ = rc == 0 || errno == EINVAL ? 0 : errno;
}

bool AtomicFile::Replace() {
  if (unnamed_ && !LinkTempName()) return false;
  if (renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return false;
  temp_.clear();
  Unmark(fd_);
  SyncDir();
  std::fclose(out_);
  out_ = nullptr;
  fd_ = -1;
  RemoveStaleTemps(dir_, name_.c_str());
  return true;
}

bool AtomicFile::CreateExclusive() {
  if (unnamed_) {
    if (!LinkUnnamed(fd_, dir_, name_)) return false;
    fsync(fd_);  // the link count, as in LinkTempName()
  } else {
    if (renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A file system without the flag: link() refuses an existing name too.
      if (linkat(dir_, temp_.c_str(), dir_, name_.c_str(), 0) != 0) return false;
      unlinkat(dir_, temp_.c_str(), 0);
    }
    temp_.clear();
  }
  Unmark(fd_);
  SyncDir();
  RemoveStaleTemps(dir_, name_.c_str());
  return true;
}

void RemoveStaleTemps(const std::string &path) {
  std::string dir, base;
  SplitPath(path, dir, base);
  if (base.empty()) return;
  UniqueFd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) RemoveStaleTemps(d.get(), base.c_str());
}

void RemoveStaleTemps(int dirFd, const char *name) {
  // Our own descriptor for the listing: readdir moves the offset it shares.
  UniqueFd own(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return;
  UniqueDir d(fdopendir(own.get()));
  if (!d) return;
  own.release();
  const int dfd = dirfd(d.get());
  while (struct dirent *e = readdir(d.get())) {
    if (!IsTempNameOf(e->d_name, name)) continue;
    UniqueFd fd(openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st, now;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !IsMarked(fd.get(), st)) continue;
    // A writer at work holds the lock until its rename.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev)
      unlinkat(dfd, e->d_name, 0);
  }
}

}  // namespace vlibc
