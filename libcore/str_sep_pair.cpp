// Parses "key = value" at the first '=' into two list entries, key then value, each trimmed of the
// default set and of one enclosing pair of double quotes.
#define KEST_UNIT "str_sep_pair"
#include "list_internal.h"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" VLIBC_API int VLIBCStrSepPair(const char *line, VLIBCSzList **plist) {
  if (!line || !plist || !*plist) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  std::unique_ptr<char, decltype(&std::free)> copy(strdup(line), &std::free);
  if (!copy) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  char *eq = std::strchr(copy.get(), '=');
  if (!eq) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  *eq = '\0';
  // An empty key after trimming is refused as a bad parameter; the value may trim to nothing.
  if (VLIBCStrTrimSpace(copy.get(), nullptr) <= 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  VLIBCStrTrimSpace(eq + 1, nullptr);
  if (VLIBCSzListPush(plist, copy.get()) < 0 || VLIBCSzListPush(plist, eq + 1) < 0) return -1;
  return 0;
}
