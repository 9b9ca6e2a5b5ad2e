// Returns 1 when path names a regular file, following links as stat does; 0 otherwise, a null path
// included.
#define KEST_UNIT "file_is_regular"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <sys/stat.h>

extern "C" VLIBC_API int VLIBCFileIsRegular(const char *path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return 0;
  return S_ISREG(st.st_mode) ? 1 : 0;
}
