// Returns the next non-empty token of *pstr, cutting it in place with a NUL; with ":" the string
// "::a:b" gives "a", then "b", then null.
#define KEST_UNIT "str_sep_non_empty"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <cstring>

extern "C" VLIBC_API char *VLIBCStrSepNonEmpty(char **pstr, const char *delim) {
  if (!pstr || !*pstr || !delim) return nullptr;
  while (*pstr) {
    char *tok = *pstr;
    char *end = tok + std::strcspn(tok, delim);
    if (*end) {
      *end = '\0';
      *pstr = end + 1;
    } else {
      *pstr = nullptr;
    }
    if (*tok) return tok;
  }
  return nullptr;
}
