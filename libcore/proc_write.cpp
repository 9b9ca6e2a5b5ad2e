// Writes once to a descriptor, retrying up to three times when a write is interrupted, and leaves
// errno as the caller had it.
#define KEST_UNIT "proc_write"
#include "proc_internal.h"

#include <unistd.h>

extern "C" VLIBC_API ssize_t VLIBCWrite(int fd, const void *buf, size_t len) {
  if (fd < 0 || buf == nullptr || len == 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  int saved = errno;
  ssize_t r = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    errno = 0;
    r = ::write(fd, buf, len);
    if (r >= 0 || errno != EINTR) break;
  }
  errno = saved;
  return r;
}
