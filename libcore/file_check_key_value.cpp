// Tells whether a key's value in a settings file equals a given text, ignoring ASCII case. A
// missing key gives the caller's if_missing, and any failure gives 0.
#define KEST_UNIT "file_check_key_value"
#include "vlibc_internal.h"

#include <kestcore/file.h>

namespace {
int AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool EqualIgnoringAsciiCase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; a++, b++)
    if (AsciiLower(static_cast<unsigned char>(*a)) != AsciiLower(static_cast<unsigned char>(*b))) return false;
  // Equal only when both strings end together: "yes" against "yesx" stops at NUL against 'x', so
  // false.
  return *a == *b;
}
}  // namespace

extern "C" VLIBC_API int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *value, int if_missing) {
  if (path == nullptr || key == nullptr || value == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return 0;
  }
  // A value of 512 bytes or more does not fit, so the lookup fails and the answer is 0.
  char buf[512] = {0};
  int r = VLIBCFileGetKeyValue(path, key, buf, sizeof(buf), 0);
  if (r < 0) {
    VLIBC_LOG(LOG_DEBUG, "VLIBCFileGetKeyValue(%s) failed [" VLIBC_ERR_FMT "]", key, VLIBC_ERR_ARGS);
    return 0;
  }
  if (r == 0) return if_missing;
  return EqualIgnoringAsciiCase(buf, value) ? 1 : 0;
}
