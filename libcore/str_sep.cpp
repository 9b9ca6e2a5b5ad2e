#include "list_internal.h"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <cstring>
#include <string>

extern "C" VLIBC_API int VLIBCStrSep(const char *str, const char *delim, VLIBCSzList **plist) {
  if (!str || !delim || !plist || !*plist) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // A string held by the list itself would be freed when the list grows.
  std::string copy;
  const char *block = reinterpret_cast<const char *>(*plist);
  if (str >= block && str < block + (*plist)->size) {
    try {
      copy = str;
    } catch (...) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      return -1;
    }
    str = copy.c_str();
  }
  const vlibc::ByteSet set(delim);
  int n = 0;
  const char *p = str;
  for (;;) {
    const char *b = p;
    while (*p && !set(*p)) ++p;
    if (vlibc::ListInsertN(plist, (*plist)->count, b, (size_t)(p - b)) < 0) return -1;
    ++n;
    if (!*p) break;
    ++p;
  }
  return n;
}
