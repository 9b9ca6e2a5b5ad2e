// Tells whether a non-comment line defines key: the first non-empty run before '=' is trimmed and
// compared exactly with key.
#define KEST_UNIT "file_line_key_match"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <cstdlib>
#include <cstring>

extern "C" VLIBC_API int VLIBCFileLineKeyMatch(char *line, const char *key) {
  if (line == nullptr || key == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return 0;
  }
  if (line[0] == ';' || line[0] == '#') return 0;
  // The trimmed key is part of line, so strlen(line)+1 bytes hold it; an allocation failure yields
  // 0 without raising.
  char *buf = static_cast<char *>(std::malloc(std::strlen(line) + 1));
  if (buf == nullptr) return 0;
  char *rest = line;
  const char *raw = VLIBCStrSepNonEmpty(&rest, "=");
  int match = 0;
  if (raw != nullptr && VLIBCStrTrimSpace(const_cast<char *>(raw), buf) >= 0) match = std::strcmp(buf, key) == 0;
  std::free(buf);
  return match;
}
