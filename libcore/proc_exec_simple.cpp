// Runs path with up to four arguments under the default fork flags and waits; a null argument ends
// the list early.
#define KEST_UNIT "proc_exec_simple"
#include "proc_internal.h"

extern "C" VLIBC_API int VLIBCExecSimple(const char *path, const char *a1, const char *a2, const char *a3,
                                         const char *a4) {
  return VLIBCExecl(path, VLIBC_FORK_DEFAULT, a1, a2, a3, a4, static_cast<const char *>(nullptr));
}
