// Converts UTF-8 to full upper-case UTF-16 and compares or keys such forms with the shared root
// collator. Utf8ToUpper16 produces the forms that CollateUpper and CollationKey take. Both of
// those get the collator from VLIBCUnicodeOpenCollator, which loads ICU first, so their later Icu
// calls find the table already filled.
#define KEST_UNIT "unicode_case"
// Shared upper-casing and collation steps of the Unicode helpers.
#include "str_internal.h"
#include "unicode_icu.h"
#include "vlibc_internal.h"

#include <cstring>
#include <new>

namespace vlibc {

int Utf8ToUpper16(const char *s, ptrdiff_t len, std::u16string &out) {
  try {
    const IcuApi *icu = Icu(VLIBC_HERE, VLIBC_ERR_UNICODE);
    if (!icu) return -1;
    const size_t n = len < 0 ? std::strlen(s) : (size_t)len;
    // Keeps the byte size of the n + 1 unit buffer within int32_t.
    if (n > (size_t)INT32_MAX / 2 - 1) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      return -1;
    }
    // UTF-8 never needs more code units than bytes.
    thread_local std::u16string wide;
    // The extra unit leaves the converter room for a terminator; the buffer belongs to the thread
    // and is reused across calls.
    wide.resize(n + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t wlen = 0;
    icu->strFromUTF8(reinterpret_cast<UChar *>(&wide[0]), (int32_t)wide.size(), &wlen, s, (int32_t)n, &err);
    if (U_FAILURE(err)) {
      VLIBC_RAISE(VLIBC_ERR_UNICODE);
      return -1;
    }
    // Full upper-casing can grow the text; a second pass only when it does.
    out.resize((size_t)wlen + 1);
    err = U_ZERO_ERROR;
    // On overflow strToUpper still returns the needed length, and that length sizes the buffer of
    // the second pass.
    int32_t ulen = icu->strToUpper(reinterpret_cast<UChar *>(&out[0]), (int32_t)out.size(),
                                      reinterpret_cast<const UChar *>(wide.data()), wlen, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize((size_t)ulen + 1);
      err = U_ZERO_ERROR;
      ulen = icu->strToUpper(reinterpret_cast<UChar *>(&out[0]), (int32_t)out.size(),
                             reinterpret_cast<const UChar *>(wide.data()), wlen, "", &err);
    }
    if (U_FAILURE(err)) {
      VLIBC_RAISE(VLIBC_ERR_UNICODE);
      return -1;
    }
    // Drops the slot kept for the terminator, so out holds only the text.
    out.resize((size_t)ulen);
    return 0;
  } catch (const std::bad_alloc &) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}

int CollateUpper(const std::u16string &a, const std::u16string &b) {
  UCollator *coll = VLIBCUnicodeOpenCollator();
  if (!coll) return -2;
  // The collator exists, so ICU is loaded.
  switch (Icu(VLIBC_HERE, VLIBC_ERR_UNICODE)->colStrcoll(coll, reinterpret_cast<const UChar *>(a.data()), (int32_t)a.size(),
                       reinterpret_cast<const UChar *>(b.data()), (int32_t)b.size())) {
    case UCOL_LESS:
      return -1;
    case UCOL_GREATER:
      return 1;
    default:
      return 0;
  }
}

int CollationKey(const std::u16string &upper, std::string &key) {
  UCollator *coll = VLIBCUnicodeOpenCollator();
  if (!coll) return -1;
  const IcuApi *icu = Icu(VLIBC_HERE, VLIBC_ERR_UNICODE);
  const UChar *src = reinterpret_cast<const UChar *>(upper.data());
  // The first guess is four bytes per code unit plus 16, so 3 units get 28 bytes; a larger
  // returned length means the key did not fit, and it is computed again at exactly that size.
  key.resize(upper.size() * 4 + 16);
  int32_t n = icu->colGetSortKey(coll, src, (int32_t)upper.size(), reinterpret_cast<uint8_t *>(&key[0]),
                                  (int32_t)key.size());
  if (n > (int32_t)key.size()) {
    key.resize((size_t)n);
    n = icu->colGetSortKey(coll, src, (int32_t)upper.size(), reinterpret_cast<uint8_t *>(&key[0]), n);
  }
  // A length of 0 or below means ICU built no key.
  if (n <= 0) return -1;
  key.resize((size_t)n - 1);  // without the terminating 0
  return 0;
}

}  // namespace vlibc
