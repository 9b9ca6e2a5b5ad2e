// Holder of the working directory a run started in: Return() goes back to
// it (and says whether it could); the end of the holder's scope goes back
// too when Return() was not called.
#ifndef UPDT_WORK_DIR_H
#define UPDT_WORK_DIR_H

#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <unistd.h>

class UpdtWorkDir {
 public:
  UpdtWorkDir() = default;
  UpdtWorkDir(const UpdtWorkDir &) = delete;
  UpdtWorkDir &operator=(const UpdtWorkDir &) = delete;
  ~UpdtWorkDir() { Return(); }

  // Holds the current directory (in place of one held before). false with
  // errno when it cannot be opened.
  bool Hold() {
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    fd_.reset(fd);
    return true;
  }
  bool held() const { return static_cast<bool>(fd_); }
  // Changes back to the held directory and lets it go. 0, or -1 with errno
  // (also when nothing is held).
  int Return() {
    if (!fd_) return -1;
    int rc = ::fchdir(fd_.get());
    fd_.reset();
    return rc;
  }

 private:
  vlibc::UniqueFd fd_;
};

#endif
