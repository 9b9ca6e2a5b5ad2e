// Trims the default set and one enclosing quote pair: "\"ab\"" becomes ab and 2 is returned.
#define KEST_UNIT "str_trim_space"
#include "str_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API int VLIBCStrTrimSpace(char *src, char *dst) {
  static const vlibc::ByteSet kBlanks(VLIBC_STR_TRIM_SET);
  return vlibc::TrimBytes(src, dst, kBlanks, true);
}
