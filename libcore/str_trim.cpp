// Trims a byte set (the default set when set is null) from both ends of a string, into dst or in
// place; quotes are kept here.
#define KEST_UNIT "str_trim"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <cstring>

namespace vlibc {

int TrimBytes(char *src, char *dst, const ByteSet &set, bool quotes) {
  if (!src) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  const size_t n = std::strlen(src);
  // A dst that starts inside the source past its first byte is refused; dst equal to src works in
  // place.
  if (dst && dst > src && dst <= src + n) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!dst) dst = src;
  const char *b = src, *e = src + n;
  TrimSpan(b, e, set, quotes);
  const size_t len = (size_t)(e - b);
  std::memmove(dst, b, len);
  dst[len] = '\0';
  return (int)len;
}

}  // namespace vlibc

extern "C" VLIBC_API int VLIBCStrTrim(char *src, char *dst, const char *set) {
  static const vlibc::ByteSet kDefault(VLIBC_STR_TRIM_SET);
  if (!set) return vlibc::TrimBytes(src, dst, kDefault, false);
  return vlibc::TrimBytes(src, dst, vlibc::ByteSet(set), false);
}
