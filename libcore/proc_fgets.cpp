// An fgets that retries up to three times when interrupted and leaves errno as the caller had it.
#define KEST_UNIT "proc_fgets"
#include "proc_internal.h"

#include <cstdio>

extern "C" VLIBC_API char *VLIBCFgets(char *buf, int size, FILE *stream) {
  if (buf == nullptr || size <= 0 || stream == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  int saved = errno;
  char *r = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // errno is cleared before each try so that an EINTR seen afterwards comes from this fgets.
    errno = 0;
    r = std::fgets(buf, size, stream);
    if (r != nullptr || errno != EINTR) break;
  }
  errno = saved;
  return r;
}
