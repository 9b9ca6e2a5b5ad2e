// Reads one regular file named under a directory descriptor into a string, never following a final
// link, and fails with EFBIG once the bytes read would pass max.
#define KEST_UNIT "small_file_read"  // log unit: starts every log line of this file
#include "small_file_read.h"

#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace updt_signed {

bool SmallFileRead(int dirFd, const char *name, size_t max, std::string *out, struct stat *st) {
  vlibc::UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  if (fstat(fd.get(), st) != 0) return false;
  if (!S_ISREG(st->st_mode)) {
    errno = EINVAL;
    return false;
  }
  out->clear();
  char buf[8192];
  while (true) {
    ssize_t n = read(fd.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // Exactly max bytes still succeeds; on EFBIG *out keeps the chunks already appended.
    if (out->size() + static_cast<size_t>(n) > max) {
      errno = EFBIG;
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace updt_signed
