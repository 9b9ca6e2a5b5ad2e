// Upper-cases UTF-8 into dst and returns the result's byte length. A size of 0 only measures, and
// a dst too small for the result and its NUL is left empty.
#define KEST_UNIT "unicode_utf8_str_upper"
#include "str_internal.h"
#include "unicode_icu.h"
#include "vlibc_internal.h"

#include <cstring>
#include <new>
#include <string>

extern "C" VLIBC_API int VLIBCUnicodeUTF8StrUpper(const char *src, char *dst, int size) {
  if (!src || size < 0 || (size > 0 && !dst)) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // An empty source returns at once without loading ICU.
  if (!*src) {
    if (size > 0) dst[0] = '\0';
    return 0;
  }
  try {
    std::u16string upper;
    if (vlibc::Utf8ToUpper16(src, -1, upper) < 0) return -1;
    // At most three UTF-8 bytes per UTF-16 code unit.
    std::string out(upper.size() * 3 + 1, '\0');
    // Utf8ToUpper16 has loaded ICU.
    const vlibc::IcuApi *icu = vlibc::Icu(VLIBC_HERE, VLIBC_ERR_UNICODE);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    icu->strToUTF8(&out[0], (int32_t)out.size(), &len, reinterpret_cast<const UChar *>(upper.data()),
                   (int32_t)upper.size(), &err);
    if (U_FAILURE(err)) {
      VLIBC_RAISE(VLIBC_ERR_UNICODE);
      return -1;
    }
    if (size > 0) {
      // A 7-byte result needs size 8: with size 7 dst becomes "" and 7 is still returned, so the
      // caller can retry with len + 1.
      if (len >= size) {
        dst[0] = '\0';
      } else {
        std::memcpy(dst, out.data(), (size_t)len);
        dst[len] = '\0';
      }
    }
    return len;
  } catch (const std::bad_alloc &) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
