// Reads the factory or custom serial number from its kernel file into buf, without the trailing
// newline.
#define KEST_UNIT "dsinfo_get_serial_number"
// The machine's serial numbers from /proc/sys/kernel.
#include <keststorage/serial.h>

#include <kestcore/unit.hpp>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" int KESTSerialNumberGet(char *buf, int size, int kind) {
  if (!buf || size < 1) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  const char *src;
  if (kind == KEST_SERIAL_FACTORY)
    src = "/proc/sys/kernel/kest_serial";
  else if (kind == KEST_SERIAL_CUSTOM)
    src = "/proc/sys/kernel/kest_custom_serial";
  else
    return -1;
  // A missing file gives -1 without raising an error.
  vlibc::UniqueFd fd(open(src, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  // Only one read of at most 35 bytes is made, so the NUL always fits and a longer value is cut.
  char text[36] = {0};
  ssize_t n;
  do {
    n = read(fd.get(), text, 35);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  text[n] = '\0';
  size_t len = static_cast<size_t>(n);
  if (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
  // The value and its NUL must fit, so "ABC123" needs size 7. Otherwise buf is cleared and the
  // error raised, yet 0 is returned.
  if (static_cast<size_t>(size) > len) {
    std::memcpy(buf, text, len + 1);
  } else {
    std::memset(buf, 0, static_cast<size_t>(size));
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
  }
  return 0;
}

extern "C" int KESTSerialGet(char *buf, int size) { return KESTSerialNumberGet(buf, size, KEST_SERIAL_FACTORY); }

extern "C" int KESTCustomSerialGet(char *buf, int size) { return KESTSerialNumberGet(buf, size, KEST_SERIAL_CUSTOM); }
