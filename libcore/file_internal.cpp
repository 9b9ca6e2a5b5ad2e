#define KEST_UNIT "file_internal"  // log unit: starts every log line of this file
#include "file_internal.h"

#include "str_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/unique_dir.hpp>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlibc {

namespace {

// Access time given to a temporary file while it is written. Writes never
// change the access time, so a file still bearing it after its writer died
// is known to be one of ours and not, say, an operator's "VERSION.backup".
constexpr time_t kTempMark = 0x4B455354;

// Before it can be marked, a named temporary file is empty and has mode 000.
bool IsMarked(const struct stat &st) {
  return (st.st_atim.tv_sec == kTempMark && st.st_atim.tv_nsec == 0) || ((st.st_mode & 07777) == 0 && st.st_size == 0);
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
  return futimens(fd, ts) == 0;
}

void Unmark(int fd) {
  struct timespec ts[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  futimens(fd, ts);
}

const char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string TempName(const std::string &path) {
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
  std::string name = path + ".";
  for (unsigned char c : rnd) name += kSuffixChars[c % 62];
  return name;
}

bool IsTempNameOf(const char *name, const std::string &base) {
  size_t n = std::strlen(name);
  if (n != base.size() + 7 || std::strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.')
    return false;
  for (size_t i = base.size() + 1; i < n; i++)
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

// Gives the unnamed file fd the name to (which must not exist).
bool LinkUnnamed(int fd, const std::string &to) {
  if (linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
  // Without CAP_DAC_READ_SEARCH the same link goes through /proc.
  char proc[64];
  std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

UniqueFile OpenRead(const char *path) { return UniqueFile(std::fopen(path, "re")); }

UniqueFile OpenReplaced(const char *path) {
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return UniqueFile();
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return UniqueFile();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return UniqueFile();
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFile();
  FILE *f = fdopen(fd.get(), "r");
  if (f == nullptr) return UniqueFile();
  fd.release();
  return UniqueFile(f);
}

bool LineReader::Next() {
  ssize_t n = getline(&buf_, &cap_, f_);
  if (n < 0) {
    len_ = 0;
    return false;
  }
  len_ = static_cast<size_t>(n);
  return true;
}

bool KeyLineScanner::Fill() {
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // one line fills the buffer
  for (;;) {
    ssize_t n = read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
    } else if (errno == EINTR) {
      continue;
    } else {
      failed_ = true;
    }
    return false;
  }
}

bool KeyLineScanner::Next() {
  for (;;) {
    char *b = buf_.data() + begin_;
    const size_t n = end_ - begin_;
    if (n == 0) {
      if (eof_ || (!Fill() && failed_)) return false;
      continue;
    }
    if (keylen_ == 0) {
      // Every line is a candidate.
      char *stop = static_cast<char *>(memchr(b, '\n', n));
      if (stop == nullptr && !eof_) {
        if (!Fill() && failed_) return false;
        continue;
      }
      const size_t after = stop != nullptr ? static_cast<size_t>(stop + 1 - buf_.data()) : end_;
      line_ = b;
      len_ = after - begin_;
      begin_ = after;
      return true;
    }
    char *hit = n >= keylen_ ? static_cast<char *>(memmem(b, n, key_, keylen_)) : nullptr;
    if (hit == nullptr) {
      if (eof_) {
        begin_ = end_;
        return false;
      }
      // Complete lines without the key are done with; the unfinished last
      // one may hold the key's beginning.
      if (char *nl = static_cast<char *>(memrchr(b, '\n', n))) begin_ += static_cast<size_t>(nl + 1 - b);
      if (!Fill() && failed_) return false;
      continue;
    }
    char *start = static_cast<char *>(memrchr(b, '\n', static_cast<size_t>(hit - b)));
    start = start != nullptr ? start + 1 : b;
    char *stop = static_cast<char *>(memchr(hit, '\n', static_cast<size_t>(buf_.data() + end_ - hit)));
    if (stop == nullptr && !eof_) {
      begin_ = static_cast<size_t>(start - buf_.data());
      if (!Fill() && failed_) return false;
      continue;
    }
    const size_t after = stop != nullptr ? static_cast<size_t>(stop + 1 - buf_.data()) : end_;
    line_ = start;
    len_ = static_cast<size_t>(buf_.data() + after - start);
    begin_ = after;
    return true;
  }
}

bool ParseKeyLine(const char *line, size_t len, KeyLine &out) {
  static const ByteSet kBlanks(VLIBC_STR_TRIM_SET);
  const char *end = static_cast<const char *>(std::memchr(line, '\0', len));
  if (end == nullptr) end = line + len;
  if (end > line && (line[0] == ';' || line[0] == '#')) return false;
  const char *p = line;
  while (p < end && *p == '=') ++p;
  if (p == end) return false;
  const char *ke = static_cast<const char *>(std::memchr(p, '=', static_cast<size_t>(end - p)));
  if (ke == nullptr) ke = end;
  out.key = p;
  out.key_end = ke;
  TrimSpan(out.key, out.key_end, kBlanks, true);
  out.value = out.value_end = nullptr;
  if (ke < end) {
    const char *vb = ke + 1, *ve = end;
    // The line's only "\n" is its last byte.
    if (ve > vb && ve[-1] == '\n') --ve;
    if (ve > vb) {
      TrimSpan(vb, ve, kBlanks, true);
      out.value = vb;
      out.value_end = ve;
    }
  }
  return true;
}

bool LineDefinesKey(const char *line, size_t len, const char *key, size_t keylen, KeyLine &kl) {
  // The trimmed key is a run of the line's own bytes.
  if (memmem(line, len, key, keylen) == nullptr) return false;
  return ParseKeyLine(line, len, kl) && static_cast<size_t>(kl.key_end - kl.key) == keylen &&
         std::memcmp(kl.key, key, keylen) == 0;
}

void FormatPair(const char *fmt, const char *key, const char *value, std::string &out) {
  if (fmt == nullptr) fmt = "%s=%s\n";
  out.clear();
  int used = 0;
  for (const char *p = fmt; *p != '\0'; p++) {
    if (p[0] == '%' && p[1] == 's' && used < 2) {
      out += used++ == 0 ? key : value;
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      p++;
    } else {
      out += *p;
    }
  }
}

bool WriteAll(FILE *f, const void *data, size_t len) { return len == 0 || std::fwrite(data, 1, len, f) == len; }

AtomicFile::~AtomicFile() {
  if (!temp_.empty()) unlink(temp_.c_str());
  if (out_ != nullptr)
    std::fclose(out_);
  else if (fd_ >= 0)
    close(fd_);
}

bool AtomicFile::Open(const char *path, mode_t mode) {
  path_ = path;
  std::string base;
  SplitPath(path_, dir_, base);
  if (path_.size() + 7 > 4095 || base.empty()) {
    errno = ENAMETOOLONG;
    return false;
  }
  fd_ = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd_ >= 0) {
    unnamed_ = true;
    if (flock(fd_, LOCK_EX) != 0 || !Mark(fd_)) return false;
  } else {
    // No unnamed files on this file system: name it from the start.
    for (int tries = 0; fd_ < 0 && tries < 100; tries++) {
      std::string name = TempName(path_);
      int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      struct stat st;
      if (flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) {
        int e = errno;
        unlink(name.c_str());
        close(fd);
        errno = e;
        return false;
      }
      if (st.st_nlink == 0) {  // taken for a stale one before we locked it
        close(fd);
        continue;
      }
      fd_ = fd;
      temp_ = name;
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
  if (std::fflush(out_) != 0 || fsync(fd_) != 0) return false;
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
  for (int tries = 0; tries < 100; tries++) {
    std::string name = TempName(path_);
    if (LinkUnnamed(fd_, name)) {
      temp_ = name;
      unnamed_ = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void AtomicFile::SyncDir() {
  UniqueFd d(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) fsync(d.get());
}

bool AtomicFile::Replace() {
  if (unnamed_ && !LinkTempName()) return false;
  if (rename(temp_.c_str(), path_.c_str()) != 0) return false;
  temp_.clear();
  Unmark(fd_);
  SyncDir();
  std::fclose(out_);
  out_ = nullptr;
  fd_ = -1;
  RemoveStaleTemps(path_);
  return true;
}

bool AtomicFile::CreateExclusive() {
  if (unnamed_) {
    if (!LinkUnnamed(fd_, path_)) return false;
  } else {
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A file system without the flag: link() refuses an existing name too.
      if (link(temp_.c_str(), path_.c_str()) != 0) return false;
      unlink(temp_.c_str());
    }
    temp_.clear();
  }
  Unmark(fd_);
  SyncDir();
  RemoveStaleTemps(path_);
  return true;
}

void RemoveStaleTemps(const std::string &path) {
  std::string dir, base;
  SplitPath(path, dir, base);
  UniqueDir d(opendir(dir.c_str()));
  if (!d) return;
  while (struct dirent *e = readdir(d.get())) {
    if (!IsTempNameOf(e->d_name, base)) continue;
    UniqueFd fd(openat(dirfd(d.get()), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st, now;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !IsMarked(st)) continue;
    // A writer at work holds the lock until its rename.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (fstatat(dirfd(d.get()), e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev)
      unlinkat(dirfd(d.get()), e->d_name, 0);
  }
}

}  // namespace vlibc
