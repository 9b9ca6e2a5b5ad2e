// Tells whether a line is a section header: it starts with '[' and its last non-white byte within
// len is ']'.
#define KEST_UNIT "file_is_section_line"
#include "vlibc_internal.h"

#include <kestcore/file.h>

namespace {
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
}  // namespace

extern "C" VLIBC_API int VLIBCFileIsSectionLine(const char *line, int len) {
  if (line == nullptr || len < 1 || line[0] != '[') return 0;
  // Stopping above index 0 keeps the opening bracket from closing itself, so a lone "[" gives 0.
  for (int i = len - 1; i > 0; i--) {
    if (IsWhite(line[i])) continue;
    return line[i] == ']';
  }
  return 0;
}
