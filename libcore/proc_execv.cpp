// Runs a program from an argument vector with its standard descriptors on /dev/null, optionally
// waiting for it. The caller's recorded error state is left as it was. Returns the exit status, or
// 0 when started without waiting. Any failure, including a failed exec, gives -1.
#define KEST_UNIT "proc_execv"
#include "proc_internal.h"

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

extern "C" VLIBC_API int VLIBCExecv(const char *path, const char *const argv[], int wait) {
  try {
    if (path == nullptr || argv == nullptr) return -1;
    // Restores the thread's error code on every return, so errors raised by the fork are not kept.
    vlibc::ErrStateKeeper keep;
    vlibc::NoChildWaitLift lift;
    vlibc::ExecReport report;
    pid_t pid = vlibc::ProcForkKeeping(wait ? 0 : VLIBC_FORK_DETACH, report.write_fd());
    if (pid < 0) return -1;
    if (pid == 0) {
      vlibc::NullStdio();
      ::execv(path, const_cast<char *const *>(argv));
      report.ChildFailed(errno);
      // Dying by a signal is how a failed exec shows; no core file of the caller.
      struct rlimit none {};
      ::setrlimit(RLIMIT_CORE, &none);
      std::abort();
    }
    int exec_errno = report.ParentAwait();
    // Without waiting, the program was detached into a grandchild, so only the pipe report tells
    // whether it started.
    if (!wait) return exec_errno >= 0 ? -1 : 0;
    int status = 0;
    if (vlibc::WaitChild(pid, &status) < 0) return -1;
    if (WIFSIGNALED(status) || exec_errno >= 0) return -1;
    return WEXITSTATUS(status);
  } catch (...) {
    return -1;
  }
}
