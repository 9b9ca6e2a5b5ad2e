// Error-state raise sites, the C-boundary guard and the "unit:line" log line
// of the C++ units built on the core library (the core's own and the storage
// library's). Not installed.
#ifndef KESTCORE_UNIT_HPP
#define KESTCORE_UNIT_HPP

#include <kestcore/err.h>

#include <syslog.h>

#include <new>
#include <utility>

#ifndef KEST_UNIT
#error "every source unit names its log unit (KEST_UNIT) before its includes"
#endif

// Records an error in the thread's error state at this raise site.
#define VLIBC_RAISE(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

// Log line in the "%s:%d " form, filled with the unit name and line.
#define VLIBC_LOG(pri, fmt, ...) syslog((pri), "%s:%d " fmt, KEST_UNIT, __LINE__, ##__VA_ARGS__)

// The error-state suffix of a line that logs a core library failure:
// VLIBC_LOG(pri, "... [" VLIBC_ERR_FMT "]", ..., VLIBC_ERR_ARGS).
#define VLIBC_ERR_FMT "0x%04X %s:%d"
#define VLIBC_ERR_ARGS VLIBCErrGet(), VLIBCErrFileGet(), VLIBCErrLineGet()

namespace vlibc {

// A raise site handed to a shared helper, so that the error state names the
// operation's own unit and line rather than the helper's.
struct RaiseSite {
  const char *file;
  int line;
  void Raise(unsigned int code) const { VLIBCErrSet(code, file, line); }
};
#define VLIBC_HERE (vlibc::RaiseSite{__FILE_NAME__, __LINE__})

// Runs an operation's body at the C boundary, so that no exception leaves the
// library: running out of memory is recorded as VLIBC_ERR_NO_MEMORY, any other
// exception as other, both at site; the result is then -1.
template <typename Body>
int Guarded(RaiseSite site, unsigned int other, Body &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    site.Raise(VLIBC_ERR_NO_MEMORY);
  } catch (...) {
    site.Raise(other);
  }
  return -1;
}

}  // namespace vlibc

#endif
