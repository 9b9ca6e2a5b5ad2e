// Like VLIBCStrSep but drops empty fields: "a,,b" with "," appends only "a" and "b".
#define KEST_UNIT "str_tok"
#include "str_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API int VLIBCStrTok(const char *str, const char *delim, VLIBCSzList **plist) {
  return vlibc::SplitFields(str, delim, plist, false, VLIBC_HERE);
}
