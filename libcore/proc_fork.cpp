// Forks with flags that prepare the child, applied in this order: priority, environment, lock
// table, standard descriptors, closing descriptors, detaching by a second fork, new session and
// working directory. ProcForkKeeping does the work and lets the exec runners keep their report
// pipe open. VLIBCProcFork is the public form and keeps nothing. The parent gets the child's pid.
// With VLIBC_FORK_DETACH it gets 1 once the intermediate child has exited with code 0, else -1.
#define KEST_UNIT "proc_fork"
#include "proc_internal.h"

#include <kestcore/lock.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace vlibc {

void NullStdio() {
  int fd = ::open("/dev/null", O_RDWR);
  if (fd < 0) return;
  ::dup2(fd, 0);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  // A descriptor of 0 to 2 is not closed, since it has just become one of the standard
  // descriptors.
  if (fd > 2) ::close(fd);
}

namespace {

// Closes every descriptor from 3 below the open-file limit except keep_fd, falling back to a close
// loop when close_range fails.
void CloseFrom3(int keep_fd) {
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max <= 3) return;
  unsigned int last = static_cast<unsigned int>(max - 1);
  // close_range does in one call what a loop over a large limit takes long for.
  if (keep_fd >= 3 && static_cast<unsigned int>(keep_fd) <= last) {
    bool ok = (keep_fd == 3 || ::close_range(3, keep_fd - 1, 0) == 0) &&
              (static_cast<unsigned int>(keep_fd) == last || ::close_range(keep_fd + 1, last, 0) == 0);
    if (ok) return;
  } else if (::close_range(3, last, 0) == 0) {
    return;
  }
  for (long fd = 3; fd < max; ++fd)
    if (fd != keep_fd) ::close(static_cast<int>(fd));
}

}  // namespace

pid_t ProcForkKeeping(unsigned int flags, int keep_fd) {
  // Flushes all stdio streams so that pending output is not written twice, once by each process.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    VLIBC_RAISE(VLIBC_ERR_FORK);
    return -1;
  }
  if (pid > 0) {
    if (!(flags & VLIBC_FORK_DETACH)) return pid;
    int status = 0;
    // ECHILD means the status could not be collected and counts as success.
    if (WaitChild(pid, &status) < 0) return errno == ECHILD ? 1 : -1;
    // The exit-code byte only: a child ended by a signal reads as 0 too.
    return ((status >> 8) & 0xff) == 0 ? 1 : -1;
  }

  if (flags & VLIBC_FORK_RESET_PRIORITY) ::setpriority(PRIO_PROCESS, 0, 0);
  if (flags & VLIBC_FORK_CLEAN_ENV) {
    const char *p = ::getenv("PATH");
    bool had = p != nullptr;
    std::string path = had ? p : "";
    ::clearenv();
    if (had) ::setenv("PATH", path.c_str(), 1);
  }
  if (flags & (VLIBC_FORK_RELEASE_LOCKS | VLIBC_FORK_CLOSE_FDS)) VLIBCFileLockTableRelease();
  if (flags & VLIBC_FORK_NULL_STDIO) NullStdio();
  if (flags & VLIBC_FORK_CLOSE_FDS) CloseFrom3(keep_fd);
  if (flags & VLIBC_FORK_DETACH) {
    pid_t again = ::fork();
    if (again < 0) {
      VLIBC_LOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
      ::_exit(255);
    }
    // The intermediate child exits with 0 for the parent's wait; the grandchild goes on and is no
    // child of the caller.
    if (again > 0) ::_exit(0);
    ::usleep(1);
  }
  if (flags & VLIBC_FORK_SETSID) ::setsid();
  if (flags & VLIBC_FORK_CHDIR_ROOT) {
    if (::chdir("/") != 0) {
      // Staying where the parent was is acceptable.
    }
  }
  return 0;
}

}  // namespace vlibc

extern "C" VLIBC_API pid_t VLIBCProcFork(unsigned int flags) {
  try {
    return vlibc::ProcForkKeeping(flags, -1);
  } catch (...) {
    return -1;
  }
}
