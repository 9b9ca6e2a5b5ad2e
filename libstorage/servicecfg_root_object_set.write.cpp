// Stores a JSON object in a file so that the name shows either the old content or the new. The
// folder is created when needed, and the object is written pretty-printed to a temporary file
// through AtomicFile. Finish completes that file and Replace moves it over the name, and the mode
// ends as 0644.
#define KEST_UNIT "servicecfg_root_object_set"
#include "servicecfg_internal.h"

#include <kestcore/atomic_file.hpp>

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    // The folder is the text before the last slash: "/etc/a.cfg" gives "/etc", "/a.cfg" keeps the
    // root "/" so the folder is not empty, and "a.cfg" gives ".".
    const char *slash = strrchr(szPath, '/');
    // An empty path, or one longer than SERVICECFG_PATH_MAX characters, is refused before any
    // folder is made.
    if (!*szPath || strlen(szPath) > SERVICECFG_PATH_MAX) {
      VLIBC_LOG(LOG_ERR, "faild to get dir path [%s]", szPath);
      return -1;
    }
    // A name without a folder lives in the working directory.
    std::string dir = !slash ? std::string(".") : std::string(szPath, slash == szPath ? 1 : static_cast<size_t>(slash - szPath));
    if (KESTFSMkdirP(dir.c_str(), nullptr, 1, 0, 0, 0755) < 0 && errno != EEXIST) {
      VLIBC_LOG(LOG_ERR, "KESTFSMkdirP(%s) failed. [" VLIBC_ERR_FMT "] (%m)", dir.c_str(), VLIBC_ERR_ARGS);
      return -1;
    }
    vlibc::AtomicFile tmp;
    if (!tmp.Open(szPath, 0644)) {
      VLIBC_RAISE(VLIBC_ERR_OPEN);
      return -1;
    }
    // Written and synced before the rename, so the name never shows a
    // partial file, not even after a power loss.
    if (json_object_to_fd(fileno(tmp.out()), pObj, JSON_C_TO_STRING_PRETTY) < 0 ||
        fchmod(fileno(tmp.out()), 0644) < 0 || !tmp.Finish(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0)) {
      VLIBC_RAISE(VLIBC_ERR_WRITE);
      return -1;
    }
    if (!tmp.Replace()) {
      VLIBC_RAISE(VLIBC_ERR_RENAME);
      return -1;
    }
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
