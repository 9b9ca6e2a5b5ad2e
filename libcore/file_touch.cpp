#define KEST_UNIT "file_touch"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <fcntl.h>

extern "C" VLIBC_API int VLIBCFileTouch(const char *path) {
  if (path == nullptr) {
    VLIBC_LOG(LOG_ERR, "Bad parameters");
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  if (VLIBCFileIsRegular(path)) return 0;
  // Markers are touched by root at fixed names under /tmp: a symbolic link
  // planted there must not redirect the creation, nor a FIFO block it.
  vlibc::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) {
    VLIBC_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  return 0;
}
