#define KEST_UNIT "updater_util"
// Progress file, message file and update log writers.
#include "updt_report.h"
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

bool Trusted(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The content of the regular file at path when it is not root's own (the
// file UPDTTmpFileOpen replaces), read without following a link or waiting
// on a FIFO, at most kCarriedMax bytes; else empty.
constexpr size_t kCarriedMax = 64 * 1024;
std::string UntrustedContent(const char *path) {
  vlibc::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || Trusted(st) ||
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
    if (fd >= 0 && fstat(fd, &st) == 0 && Trusted(st)) {
      int fl = fcntl(fd, F_GETFL);
      if (fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0) return fd;
    }
    if (fd >= 0) close(fd);
  }
  // Another user may put something back between the removal and the
  // creation: a few more tries, then give up rather than use it.
  for (int tries = 0; tries < 8; ++tries) {
    if (unlink(path) != 0 && errno != ENOENT) return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Not left to the umask, nor to a set-group-id directory.
      if (fchown(fd, 0, 0) != 0 && geteuid() == 0) {
        close(fd);
        return -1;
      }
      fchmod(fd, mode);
      return fd;
    }
    if (errno != EEXIST) return -1;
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
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (!wait) return -2;
    bool locked = false;
    for (int retry = 0; retry < 20 && !locked; ++retry) {
      usleep(337);
      locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (!locked) return -2;
  }
  bool failed = !WriteRecord(fd, content, std::strlen(content));
  if (failed) UPDT_LOG("fail to write %s, errno=%d", path, errno);
  flock(fd, LOCK_UN);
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
