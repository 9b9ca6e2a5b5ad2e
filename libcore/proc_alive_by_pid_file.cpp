#include "proc_internal.h"

extern "C" VLIBC_API int VLIBCProcAliveByPidFile(const char *path) {
  return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
