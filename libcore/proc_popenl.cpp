// Collects the variadic arguments after mode into an argument vector, starts path through
// VLIBCPopenv with it, and frees the vector whether or not that start succeeded.
#define KEST_UNIT "proc_popenl"
#include "proc_internal.h"

#include <cstdarg>
#include <cstdlib>

extern "C" VLIBC_API FILE *VLIBCPopenl(const char *path, const char *mode, ...) {
  if (path == nullptr || mode == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  va_list ap;
  va_start(ap, mode);
  const char **argv = vlibc::ArgvFromList(path, ap);
  va_end(ap);
  if (argv == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
  FILE *f = VLIBCPopenv(path, mode, argv);
  std::free(argv);
  return f;
}
