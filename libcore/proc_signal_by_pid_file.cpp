#define KEST_UNIT "proc_signal_by_pid_file"
#include "proc_internal.h"

#include <signal.h>

extern "C" VLIBC_API int VLIBCProcSignalByPidFile(const char *path, int sig) {
  if (path == nullptr || sig < 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // A pid of 0 or below would signal a process group or every process.
  int pid = VLIBCPidFileRead(path);
  if (pid <= 0) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  if (::kill(pid, sig) != 0) {
    VLIBC_RAISE(VLIBC_ERR_SYSCALL);
    return -1;
  }
  return 0;
}
