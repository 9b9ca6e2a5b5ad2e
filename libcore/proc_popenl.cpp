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
  size_t count = 0;
  {
    va_list cp;
    va_copy(cp, ap);
    while (va_arg(cp, const char *) != nullptr) ++count;
    va_end(cp);
  }
  const char **argv = static_cast<const char **>(std::calloc(count + 2, sizeof(char *)));
  if (argv == nullptr) {
    va_end(ap);
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
  argv[0] = path;
  for (size_t i = 0; i < count; ++i) argv[i + 1] = va_arg(ap, const char *);
  va_end(ap);
  FILE *f = VLIBCPopenv(path, mode, argv);
  std::free(argv);
  return f;
}
