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
#error "every source unit names its log unit (KEST_UNIT) before its includes"
#endif

// "<unit>:<line> text" at LOG_ERR, the form of every message of the library.
#define NVME_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, KEST_UNIT, __LINE__, ##__VA_ARGS__)

// The platform's tool and the size of path buffers inside the library.
#define NVME_TOOL_PATH "/usr/sbin/nvme"
#define NVME_PATH_MAX 4096

namespace kestnvme {

// The unit and line a shared helper's log lines are attributed to: those of
// its caller, like every other line of the library.
struct LogSite {
  const char *unit;
  int line;
};
#define NVME_HERE (kestnvme::LogSite{KEST_UNIT, __LINE__})
#define NVME_LOG_AT(site, fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, (site).unit, (site).line, ##__VA_ARGS__)

// True when szDev may be handed to the tool (IsDeviceDesignation); false
// after logging "Incorrect parameter" otherwise.
bool ToolDevice(const char *szDev, LogSite site);

// szDev with "/dev/" put in front unless it has it, into szPath of
// NVME_PATH_MAX bytes; false after logging when it does not fit.
bool DevPath(const char *szDev, char *szPath, LogSite site);

// Starts the tool with the effective ids raised for the start only and
// returns the stream of its output (close with VLIBCPclose); null when it
// cannot be started. Logs nothing of its own.
FILE *ToolOpen(const char *const argv[], LogSite site);

// Runs the tool to its end with the effective ids raised; 0 when it exits
// with 0. Logs nothing of its own.
int ToolRun(const char *const argv[], LogSite site);

// Identify Controller data of szDev into id (KESTNVME_IDENTIFY_CTRL_SIZE
// bytes); false after logging.
bool IdentifyCtrl(const char *szDev, unsigned char *id, LogSite site);

// The SMART / Health log page of szDev into log (KESTNVME_SMART_LOG_SIZE
// bytes); false after logging.
bool SmartLog(const char *szDev, unsigned char *log, LogSite site);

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

// Helpers of the SMART list, inside the library only (their names are too
// generic to export).
extern "C" {
// Appends a node with copies of the texts. 0 / -1.
int ListAdd(NVME_SMART_INFO_LIST **ppHead, NVME_SMART_INFO_LIST **ppTail, const char *szName, const char *szValue);
// A 16-byte little-endian counter as long double (exact up to 2^64).
long double toDouble(const unsigned char *pData);
}

#endif
