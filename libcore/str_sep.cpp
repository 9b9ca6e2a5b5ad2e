// Splits at every delimiter byte and keeps empty fields: "a,,b" with "," appends "a", "" and "b".
#define KEST_UNIT "str_sep"
#include "str_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API int VLIBCStrSep(const char *str, const char *delim, VLIBCSzList **plist) {
  return vlibc::SplitFields(str, delim, plist, true, VLIBC_HERE);
}
