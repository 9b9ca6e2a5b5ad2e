// Whole writes on a descriptor, for the C++ units built on the core library.
// Not installed.
#ifndef KESTCORE_FD_IO_HPP
#define KESTCORE_FD_IO_HPP

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vlibc {

// Writes all n bytes of p to fd, going on after a short write or a signal.
// false with errno on failure.
inline bool WriteFull(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace vlibc

#endif
