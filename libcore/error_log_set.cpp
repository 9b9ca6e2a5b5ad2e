// Appends one line of text and a newline to a file, creating the file when missing, and pushes it
// to disk.
#define KEST_UNIT "error_log_set"
#include "vlibc_internal.h"

#include <kestcore/unique_file.hpp>

#include <cstdio>

extern "C" VLIBC_API int VLIBCErrLogSet(const char *path, const char *text) {
  if (path == nullptr || text == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  FILE *raw = std::fopen(path, "a+");
  if (raw == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  // From here the stream is closed on every return.
  vlibc::UniqueFile f(raw);
  if (std::fputs(text, raw) < 0 || std::fputc('\n', raw) == EOF) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return -1;
  }
  std::fflush(raw);
  fsync(fileno(raw));
  return 0;
}
