// Internal helpers of the string and Unicode units; not installed.
#ifndef VLIBC_STR_INTERNAL_H
#define VLIBC_STR_INTERNAL_H

#include "vlibc_internal.h"

#include <kestcore/list.h>
#include <kestcore/str.h>

#include <cstddef>
#include <string>

namespace vlibc {

// Full root-locale upper-casing of len bytes of UTF-8 (len < 0: up to the NUL)
// into out. 0, or -1 with VLIBC_ERR_UNICODE or VLIBC_ERR_NO_MEMORY raised.
int Utf8ToUpper16(const char *s, ptrdiff_t len, std::u16string &out);

// Root-collator comparison of two upper-case forms: -1, 0, 1; -2 without a
// collator (VLIBC_ERR_OPEN raised by the collator).
int CollateUpper(const std::u16string &a, const std::u16string &b);

// Collation key of an upper-case form: byte comparison of two keys orders as
// CollateUpper does. 0, or -1 without a collator.
int CollationKey(const std::u16string &upper, std::string &key);

// Byte-membership table of a delimiter or trim set.
struct ByteSet {
  bool in[256] = {};
  explicit ByteSet(const char *set) {
    for (const unsigned char *p = (const unsigned char *)set; *p; ++p) in[*p] = true;
  }
  bool operator()(char c) const { return in[(unsigned char)c]; }
};

// Trims [*b, *e) as TrimBytes does, without touching the bytes: moves b and
// e inwards past the bytes of set (and one pair of enclosing double quotes
// when quotes is set).
inline void TrimSpan(const char *&b, const char *&e, const ByteSet &set, bool quotes) {
  while (b < e && set(*b)) ++b;
  while (e > b && set(e[-1])) --e;
  if (quotes && e - b > 1 && *b == '"' && e[-1] == '"') {
    ++b;
    --e;
  }
}

// Trims the bytes of set from both ends of src (and one pair of enclosing
// double quotes when quotes is set) into dst or in place. Checks as
// VLIBCStrTrim; -1 with VLIBC_ERR_BAD_PARAMETER.
int TrimBytes(char *src, char *dst, const ByteSet &set, bool quotes);

// Splits str at every byte of delim and appends the fields to *plist; empty
// fields are kept when keep_empty is set and skipped otherwise. Checks as
// VLIBCStrSep. The number of fields appended, or -1 with
// VLIBC_ERR_BAD_PARAMETER or VLIBC_ERR_NO_MEMORY raised at site (or the
// list's own error when it cannot grow).
int SplitFields(const char *str, const char *delim, VLIBCSzList **plist, bool keep_empty, RaiseSite site);

}  // namespace vlibc

#endif
