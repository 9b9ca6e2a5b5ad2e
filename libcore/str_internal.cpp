#define KEST_UNIT "str_internal"
#include "str_internal.h"

#include "list_internal.h"
#include "vlibc_internal.h"

#include <string>

namespace vlibc {

int SplitFields(const char *str, const char *delim, VLIBCSzList **plist, bool keep_empty, RaiseSite site) {
  if (!str || !delim || !plist || !*plist) {
    site.Raise(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // Fields are pushed straight from the caller's string by length; a private
  // copy is needed only when the string lives in the list itself, which would
  // be freed when the list grows.
  std::string copy;
  const char *block = reinterpret_cast<const char *>(*plist);
  if (str >= block && str < block + (*plist)->size) {
    try {
      copy = str;
    } catch (...) {
      site.Raise(VLIBC_ERR_NO_MEMORY);
      return -1;
    }
    str = copy.c_str();
  }
  const ByteSet set(delim);
  int n = 0;
  const char *p = str;
  for (;;) {
    const char *b = p;
    while (*p && !set(*p)) ++p;
    if (keep_empty || p > b) {
      if (ListInsertN(plist, (*plist)->count, b, (size_t)(p - b)) < 0) return -1;
      ++n;
    }
    if (!*p) break;
    ++p;
  }
  return n;
}

}  // namespace vlibc
