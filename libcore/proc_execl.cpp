// Runs a program with a NULL-terminated variadic argument list and returns its exit status.
// VLIBCExecl builds the argument vector, and RunAndWait forks through ProcForkKeeping, keeping the
// ExecReport pipe open. It then execs in the child and combines the pipe's report with the wait
// status. A failed exec, including a failed owner credential reset, reads as 255; a death by
// signal or a failed wait reads as -1.
#define KEST_UNIT "proc_execl"
#include "proc_internal.h"

#include <kestcore/unique_malloc.hpp>

#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

int RunAndWait(const char *path, unsigned int flags, char *const *argv) {
  vlibc::NoChildWaitLift lift;
  vlibc::ExecReport report;
  pid_t pid = vlibc::ProcForkKeeping(flags, report.write_fd());
  if (pid < 0) return -1;
  if (pid == 0) {
    if ((flags & VLIBC_EXEC_AS_OWNER) && !ResetCredentialsByExecutable(path, true)) {
      report.ChildFailed(EPERM);
      ::_exit(255);
    }
    ::execv(path, argv);
    report.ChildFailed(errno);
    ::_exit(255);
  }
  // A failed exec is reported over the pipe, so it reads as 255 even when the
  // child's status cannot be collected (SIGCHLD ignored, detached start).
  int exec_errno = report.ParentAwait();
  // Detached, the program is a grandchild that cannot be waited for, so the pipe alone decides:
  // 255 on exec failure, else 0.
  if (flags & VLIBC_FORK_DETACH) return exec_errno >= 0 ? 255 : 0;
  int status = 0;
  int result;
  // ECHILD means the status could not be collected, as when SIGCHLD is ignored; that counts as 0.
  if (vlibc::WaitChild(pid, &status) < 0)
    result = errno == ECHILD ? 0 : -1;
  else if (WIFSIGNALED(status))
    result = -1;
  else
    result = WEXITSTATUS(status);
  // An exec failure overrides a collected exit code, but a -1 from a signal or a failed wait is
  // kept.
  if (exec_errno >= 0 && result != -1) result = 255;
  return result;
}
}  // namespace

extern "C" VLIBC_API int VLIBCExecl(const char *path, unsigned int flags, ...) {
  try {
    if (path == nullptr) {
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    va_list ap;
    va_start(ap, flags);
    vlibc::UniqueMalloc<const char *> argv(vlibc::ArgvFromList(path, ap));
    va_end(ap);
    if (!argv) {
      VLIBC_RAISE(VLIBC_ERR_EXEC);
      return -1;
    }
    int result = RunAndWait(path, flags, const_cast<char *const *>(argv.get()));
    if (result == -1) VLIBC_RAISE(VLIBC_ERR_EXEC);
    return result;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_EXEC);
    return -1;
  }
}
