// Keeps the last raised error code with its source file and line for each thread, so a thread
// reads back only its own errors.
#define KEST_UNIT "error_set"
#include "vlibc_internal.h"

namespace {
struct ErrState {
  unsigned int code;
  const char *file;
  int line;
};
thread_local ErrState g_err = {0, nullptr, 0};
}  // namespace

extern "C" {

VLIBC_API void VLIBCErrSet(unsigned int code, const char *file, int line) {
  g_err.code = code;
  // The file pointer is stored as given, not copied, so it must stay valid while it can be read.
  g_err.file = file;
  g_err.line = line;
}

VLIBC_API unsigned int VLIBCErrGet(void) { return g_err.code; }

VLIBC_API const char *VLIBCErrFileGet(void) { return g_err.file; }

VLIBC_API int VLIBCErrLineGet(void) { return g_err.line; }

}  // extern "C"
