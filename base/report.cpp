#define KEST_UNIT "updater_util"
// Progress file, message file and update log writers.
#include "updt_report.h"
#include "updt_tmp.h"
#include "updt_log.h"

#include <kestcore/kv_held.hpp>

#include <kestcore/err.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kestcore/unique_file.hpp>
#include <kestcore/unique_fd.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using File = vlibc::UniqueFile;

// fopen("r+") of a file that root keeps in /tmp, where anybody can plant
// something at the name before root writes: what is there is used only when
// it is a root-owned regular file with one link; anything else is removed and
// the file created afresh, exclusively and never through a link.
File OpenStateFile(const char *path) {
  int fd = UPDTTmpFileOpen(path, 0644, true);
  if (fd < 0) return File();
  FILE *f = fdopen(fd, "r+");
  if (f == nullptr) {
    close(fd);
    return File();
  }
  return File(f);
}

// The record written over the start of the file, tried again when the disk
// refuses it (a record that cannot be written leaves the previous one, which
// a reader would take for the run's state). false with errno.
bool WriteRecord(int fd, const char *content, size_t len) {
  int e = 0;
  for (int tries = 0; tries < 4; ++tries) {
    if (tries > 0) usleep(2000);
    ssize_t n = lseek(fd, 0, SEEK_SET) == 0 ? write(fd, content, len) : -1;
    if (n == static_cast<ssize_t>(len)) return true;
    e = n < 0 ? errno : ENOSPC;
  }
  errno = e;
  return false;
}

// The content of the regular file at path when it is not root's own (the
// file UPDTTmpFileOpen replaces), read without following a link or waiting
// on a FIFO, at most kCarriedMax bytes; else empty.
constexpr size_t kCarriedMax = 64 * 1024;
std::string UntrustedContent(const char *path) {
  vlibc::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || UPDTRootOwnedFile(st) ||
      static_cast<size_t>(st.st_size) > kCarriedMax)
    return std::string();
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = pread(fd.get(), &text[0], text.size(), 0);
  if (n < 0) return std::string();
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

int UPDTTmpFileOpen(const char *path, mode_t mode, bool keep) {
  if (path == nullptr) return -1;
  if (keep) {
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && UPDTRootOwnedFile(st)) {
      int fl = fcntl(fd, F_GETFL);
      if (fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0) return fd;
    }
    if (fd >= 0) close(fd);
  }
  // The new file is made under a fresh random name beside the fixed one
  // (exclusively, never through a link) and renamed over it: whatever
  // another user keeps putting at the name (a file, a link, a FIFO) is
  // replaced in one step, with no moment in which his own can take the
  // name. Only a folder must go first; a few more tries when it comes back.
  std::string tmpl(path);
  size_t slash = tmpl.rfind('/');
  tmpl.insert(slash == std::string::npos ? 0 : slash + 1, ".");
  tmpl += ".XXXXXX";
  for (int tries = 0; tries < 8; ++tries) {
    std::string made = tmpl;
    int fd = mkostemp(&made[0], O_CLOEXEC);
    if (fd < 0) return -1;
    // Not left to the umask, nor to a set-group-id directory.
    bool ok = (fchown(fd, 0, 0) == 0 || geteuid() != 0) && fchmod(fd, mode) == 0;
    if (ok && rename(made.c_str(), path) == 0) return fd;
    int e = ok ? errno : EPERM;
    unlink(made.c_str());
    close(fd);
    // A folder another user made at the name goes, without following a
    // link in it or leaving the file system.
    if ((e != EISDIR && e != ENOTEMPTY && e != EEXIST) || UPDTTmpNameClear(path) != 0) {
      errno = e;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

UpdtTmpKvFile::~UpdtTmpKvFile() {
  if (fd_ >= 0) close(fd_);
}

void UpdtTmpKvFile::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  unlink(path_);
}

int UpdtTmpKvFile::Set(const char *key, const char *value, const char *fmt) {
  if (fd_ < 0) {
    // A file that is kept but is not root's own is replaced by a new one
    // that carries its keys over.
    const std::string carried = keep_ ? UntrustedContent(path_) : std::string();
    fd_ = UPDTTmpFileOpen(path_, 0644, keep_);
    struct stat st;
    if (fd_ >= 0 && !carried.empty() && fstat(fd_, &st) == 0 && st.st_size == 0 &&
        pwrite(fd_, carried.data(), carried.size(), 0) != static_cast<ssize_t>(carried.size())) {
      close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) {
    VLIBCErrSet(VLIBC_ERR_OPEN, __FILE_NAME__, __LINE__);
    return -1;
  }
  return vlibc::SetKeyValueHeld(&fd_, path_, key, value, fmt, 0, 0, 0644);
}

int UPDTStateFileWrite(const char *path, const char *content, int wait) {
  if (path == nullptr || content == nullptr) return -1;
  File f = OpenStateFile(path);
  if (!f) return -1;
  int fd = fileno(f.get());
  bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!locked && !wait) return -2;
  for (int retry = 0; retry < 20 && !locked; ++retry) {
    usleep(337);
    locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  }
  // The file is readable by all, so any user can hold a lock on it for as
  // long as he likes: the record is then written without the lock, in the
  // same single write at offset 0 (far shorter than a page, so a reader sees
  // the old record or the new one), and the file ends with it. The file is
  // never replaced: a reader that holds it open would keep the old record.
  if (!locked) UPDT_LOG("%s is locked by another process, record written without the lock", path);
  size_t len = std::strlen(content);
  bool failed = !WriteRecord(fd, content, len);
  if (failed) UPDT_LOG("fail to write %s, errno=%d", path, errno);
  if (!locked && !failed) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(len) && ftruncate(fd, static_cast<off_t>(len)) != 0)
      failed = true;
  }
  if (locked) flock(fd, LOCK_UN);
  return failed ? -3 : 0;
}

int UPDTProgressWrite(char stage, int value) {
  if (value > 100) value = 100;
  char buf[24];
  std::snprintf(buf, sizeof(buf), "%c:%d:      ", stage, value);
  return UPDTStateFileWrite(UPDT_PROGRESS_FILE, buf, 1);
}

int UPDTMessageWrite(const char *key, const char *value) {
  char buf[1024];
  std::snprintf(buf, sizeof(buf), "%s=\"%s\"", key ? key : "", value ? value : "");
  return UPDTStateFileWrite(UPDT_MESSAGE_FILE, buf, 1);
}

void UPDTLogWrite(const char *message) {
  if (message == nullptr) return;
  char stamp[64] = "";
  time_t now = time(nullptr);
  struct tm tmv;
  if (localtime_r(&now, &tmv) != nullptr) strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &tmv);
  std::string line;
  try {
    line.reserve(std::strlen(message) + 24);
    line.append(stamp).append("\t").append(message);
  } catch (...) {
    return;
  }
  VLIBCErrLogSet(UPDT_LOG_FILE, line.c_str());
}
