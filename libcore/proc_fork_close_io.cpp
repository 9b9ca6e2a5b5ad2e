// Plain fork whose child gets /dev/null on descriptors 0, 1 and 2; logs and returns -1 when fork
// fails.
#define KEST_UNIT "proc_fork_close_io"
#include "proc_internal.h"

#include <unistd.h>

extern "C" VLIBC_API pid_t VLIBCProcForkCloseIO(void) {
  pid_t pid = ::fork();
  if (pid < 0) {
    VLIBC_LOG(LOG_ERR, "fork error, errno=%m");
    return -1;
  }
  if (pid == 0) vlibc::NullStdio();
  return pid;
}
