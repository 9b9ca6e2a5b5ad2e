#define KEST_UNIT "servicecfg_root_object_set"  // log unit: starts every log line of this file
#include "servicecfg_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A temporary file that is removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string pattern) : name_(std::move(pattern)) {
    fd_.reset(mkostemp(&name_[0], O_CLOEXEC));
    if (!fd_) name_.clear();
  }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() {
    fd_.reset();
    if (!name_.empty()) unlink(name_.c_str());
  }
  bool ok() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  const char *name() const { return name_.c_str(); }
  int close() { return ::close(fd_.release()); }
  void keep() { name_.clear(); }

 private:
  std::string name_;
  vlibc::UniqueFd fd_;
};

}  // namespace

extern "C" int ServiceCfgRootObjectWrite(const char *szPath, json_object *pObj) {
  try {
    if (!szPath) {
      SERVICECFG_LOG_BADARG("((void *)0) != szPath");
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    if (!pObj) {
      SERVICECFG_LOG_BADARG("NULL != pObj");
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    const char *slash = strrchr(szPath, '/');
    if (!*szPath || strlen(szPath) > SERVICECFG_PATH_MAX) {
      VLIBC_LOG(LOG_ERR, "faild to get dir path [%s]", szPath);
      return -1;
    }
    // A name without a folder lives in the working directory.
    std::string dir = !slash ? std::string(".") : std::string(szPath, slash == szPath ? 1 : static_cast<size_t>(slash - szPath));
    if (KESTFSMkdirP(dir.c_str(), nullptr, 1, 0, 0, 0755) < 0 && errno != EEXIST) {
      VLIBC_LOG(LOG_ERR, "KESTFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", dir.c_str(), VLIBCErrGet(),
                VLIBCErrFileGet(), VLIBCErrLineGet());
      return -1;
    }
    TempFile tmp(std::string(szPath) + ".XXXXXX");
    if (!tmp.ok()) {
      VLIBC_RAISE(VLIBC_ERR_OPEN);
      return -1;
    }
    // Written and synced through our own descriptor before the rename, so the
    // name never shows a partial file, not even after a power loss.
    if (json_object_to_fd(tmp.fd(), pObj, JSON_C_TO_STRING_PRETTY) < 0 || fchmod(tmp.fd(), 0644) < 0 ||
        fsync(tmp.fd()) < 0 || tmp.close() < 0) {
      VLIBC_RAISE(VLIBC_ERR_WRITE);
      return -1;
    }
    if (rename(tmp.name(), szPath) < 0) {
      VLIBC_RAISE(VLIBC_ERR_RENAME);
      return -1;
    }
    tmp.keep();
    if (chmod(szPath, 0644) < 0) {
      VLIBC_LOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", szPath);
      return -1;
    }
    return 0;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
