#define KEST_UNIT "error_log_set"  // log unit: starts every log line of this file
#include "vlibc_internal.h"

#include <cstdio>
#include <memory>

namespace {
struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
}  // namespace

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
  std::unique_ptr<FILE, FileCloser> f(raw);
  if (std::fputs(text, raw) < 0 || std::fputc('\n', raw) == EOF) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return -1;
  }
  std::fflush(raw);
  fsync(fileno(raw));
  return 0;
}
