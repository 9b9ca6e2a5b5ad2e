// Helpers shared by the units of libkestnvme; not installed, not exported.
#ifndef KESTNVME_INTERNAL_H
#define KESTNVME_INTERNAL_H

#include <kestnvme.h>

#include <kestcore/file.h>
#include <kestcore/list.h>
#include <kestcore/platform.h>
#include <kestcore/priv.h>
#include <kestcore/proc.h>

#include <stdio.h>
#include <string.h>
#include <syslog.h>

#ifndef KEST_UNIT
#define KEST_UNIT "libkestnvme"
#endif

// "<unit>:<line> text" at LOG_ERR, the form of every message of the library.
#define NVME_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, KEST_UNIT, __LINE__, ##__VA_ARGS__)

// The platform's tool and the size of path buffers inside the library.
#define NVME_TOOL_PATH "/usr/sbin/nvme"
#define NVME_PATH_MAX 4096

// Privilege section around one start of the tool; its log lines carry this
// unit's name like every other line of the library.
#define NVME_PRIV_ENTER(u, g) (ENTERCriticalSection)(&(u), &(g), KEST_UNIT, __LINE__)
#define NVME_PRIV_LEAVE(u, g) (LEAVECriticalSection)((u), (g), KEST_UNIT, __LINE__)

namespace kestnvme {

// True when szDev may be handed to the nvme tool while the effective ids are
// raised: a bare name or "/dev/<name>", where the name contains "nvme" and no
// "/" or "..". Anything else could make root act on another file.
inline bool IsDeviceDesignation(const char *szDev) {
  if (!szDev) return false;
  const char *name = strncmp(szDev, "/dev/", 5) == 0 ? szDev + 5 : szDev;
  return *name && strstr(name, "nvme") && !strchr(name, '/') && !strstr(name, "..");
}

// A stream of the pipe opener; VLIBCPclose reaps the tool when it goes.
class PipeStream {
 public:
  explicit PipeStream(FILE *fp) : fp_(fp) {}
  PipeStream(const PipeStream &) = delete;
  PipeStream &operator=(const PipeStream &) = delete;
  ~PipeStream() {
    if (fp_) VLIBCPclose(fp_);
  }
  FILE *get() const { return fp_; }
  explicit operator bool() const { return fp_ != nullptr; }

 private:
  FILE *fp_;
};

// A stdio stream of an ordinary file.
class File {
 public:
  File(const char *path, const char *mode) : fp_(fopen(path, mode)) {}
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() {
    if (fp_) fclose(fp_);
  }
  FILE *get() const { return fp_; }
  explicit operator bool() const { return fp_ != nullptr; }

 private:
  FILE *fp_;
};

}  // namespace kestnvme

#endif
