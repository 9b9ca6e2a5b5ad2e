#define KEST_UNIT "proc_alive"
#include "proc_internal.h"

#include <signal.h>

extern "C" VLIBC_API int VLIBCProcAlive(pid_t pid) {
  // kill() reads 0 and negative ids as process groups, which are no process.
  if (pid <= 0) return 0;
  return (::kill(pid, 0) == 0 || errno == EPERM) ? 1 : 0;
}
