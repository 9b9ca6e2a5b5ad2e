// Writes the updater's progress and message files in /tmp and appends time-stamped lines to the
// update log. Both state files go through UPDTStateFileWrite, which opens without following links,
// takes an exclusive flock, writes from offset 0 and flushes before unlocking. An existing file is
// not truncated, so a write overlays only its own length of the old text.
#define KEST_UNIT "updater_util"  // log unit: starts every log line of this file
// Progress file, message file and update log writers.
#include "updt_report.h"

#include <kestcore/err.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kestcore/unique_file.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using File = vlibc::UniqueFile;

// fopen("r+") or fopen("w"), but never through a symbolic link: the files
// live in /tmp, where anybody can plant a link before root writes.
File OpenStateFile(const char *path) {
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  // Only when opening the existing file failed; O_TRUNC then acts only on a newly created file.
  if (fd < 0) fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return File();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return File();
  }
  // The stream mode follows how the descriptor was opened: "r+" for the existing file, "w" for the
  // created one.
  int acc = fcntl(fd, F_GETFL) & O_ACCMODE;
  FILE *f = fdopen(fd, acc == O_RDWR ? "r+" : "w");
  if (f == nullptr) {
    close(fd);
    return File();
  }
  return File(f);
}

}  // namespace

int UPDTStateFileWrite(const char *path, const char *content, int wait) {
  if (path == nullptr || content == nullptr) return -1;
  File f = OpenStateFile(path);
  if (!f) return -1;
  int fd = fileno(f.get());
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (!wait) return -2;
    bool locked = false;
    // Twenty more tries 337 µs apart, about 6.7 ms in all, before giving up with -2.
    for (int retry = 0; retry < 20 && !locked; ++retry) {
      usleep(337);
      locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (!locked) return -2;
  }
  size_t len = std::strlen(content);
  bool failed = std::fwrite(content, 1, len, f.get()) != len;
  if (std::fflush(f.get()) != 0) failed = true;
  flock(fd, LOCK_UN);
  return failed ? -3 : 0;
}

int UPDTProgressWrite(char stage, int value) {
  if (value > 100) value = 100;
  char buf[24];
  // For example, 'C' and 100 give "C:100:      ", 12 characters, which fits the 24-byte buffer.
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
  // If localtime_r fails, the stamp stays empty and the line starts with the tab.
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
