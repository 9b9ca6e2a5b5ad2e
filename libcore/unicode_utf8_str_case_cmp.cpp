// Compares two UTF-8 strings ignoring case by collating their full upper-case forms, giving -1, 0
// or 1, and -2 on any error.
#define KEST_UNIT "unicode_utf8_str_case_cmp"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <string>

extern "C" VLIBC_API int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b) {
  if (!a || !b) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -2;
  }
  if (!VLIBCUnicodeOpenCollator()) return -2;
  thread_local std::u16string ua, ub;
  if (vlibc::Utf8ToUpper16(a, -1, ua) < 0 || vlibc::Utf8ToUpper16(b, -1, ub) < 0) return -2;
  return vlibc::CollateUpper(ua, ub);
}
