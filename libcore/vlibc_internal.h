// Internal helpers shared by the core library's units; not installed.
#ifndef VLIBC_INTERNAL_H
#define VLIBC_INTERNAL_H

#include <kestcore/err.h>

#include <syslog.h>
#include <unistd.h>

#include <new>
#include <utility>

#ifndef KEST_UNIT
#define KEST_UNIT "libkestcore"
#endif

// Records an error in the thread's error state at this raise site.
#define VLIBC_RAISE(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

// Log line in the "%s:%d " form, filled with the unit name and line.
#define VLIBC_LOG(pri, fmt, ...) syslog((pri), "%s:%d " fmt, KEST_UNIT, __LINE__, ##__VA_ARGS__)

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

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
  UniqueFd &operator=(UniqueFd &&o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace vlibc

#endif
