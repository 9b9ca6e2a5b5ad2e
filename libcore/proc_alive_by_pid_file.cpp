// Returns 1 when VLIBCProcSignalByPidFile can send signal 0 to the file's process, else 0.
#define KEST_UNIT "proc_alive_by_pid_file"
#include "proc_internal.h"

extern "C" VLIBC_API int VLIBCProcAliveByPidFile(const char *path) {
  return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
