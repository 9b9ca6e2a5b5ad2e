// Upper-cases a NUL-terminated UTF-16 string into *pbuf of capacity units and returns the length
// without terminator. When the result and its terminator do not fit, it grows *pbuf with realloc,
// so the buffer must come from malloc.
#define KEST_UNIT "unicode_utf16_str_upper"
#include "str_internal.h"
#include "unicode_icu.h"
#include "vlibc_internal.h"

#include <cstdlib>

extern "C" VLIBC_API int VLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **pbuf, int capacity) {
  if (!src || !pbuf || capacity <= 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  const vlibc::IcuApi *icu = vlibc::Icu(VLIBC_HERE, VLIBC_ERR_UNICODE);
  if (!icu) return -1;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = icu->strToUpper(*pbuf, capacity, src, -1, "", &err);
  if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
    VLIBC_RAISE(VLIBC_ERR_UNICODE);
    return -1;
  }
  // A length equal to capacity leaves no room for the terminator, so that case also grows:
  // capacity 6 and a 7-unit result reallocate to 8 units.
  if (len >= capacity) {
    auto *grown = static_cast<UChar *>(std::realloc(*pbuf, sizeof(UChar) * ((size_t)len + 1)));
    if (!grown) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      return -1;
    }
    *pbuf = grown;
    err = U_ZERO_ERROR;
    len = icu->strToUpper(grown, len + 1, src, -1, "", &err);
    if (U_FAILURE(err)) {
      VLIBC_RAISE(VLIBC_ERR_UNICODE);
      return -1;
    }
  }
  return len;
}
