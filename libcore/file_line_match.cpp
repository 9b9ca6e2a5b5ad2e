// Matches a non-comment line against a pattern as a substring, prefix or suffix, optionally
// caseless by upper-casing both through the Unicode helpers. Prefix wins when both flags are set;
// an empty pattern matches any non-comment line.
#define KEST_UNIT "file_line_match"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// The Unicode upper-case form of s; false when it cannot be made.
bool Upper(const char *s, std::string &out) {
  // The first call measures the upper-cased length; the second fills n bytes plus a terminator,
  // which resize then drops.
  int n = VLIBCUnicodeUTF8StrUpper(s, nullptr, 0);
  if (n < 0) return false;
  out.assign(static_cast<size_t>(n) + 1, '\0');
  if (VLIBCUnicodeUTF8StrUpper(s, &out[0], n + 1) != n) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

int LineMatch(const char *line, const char *pattern, int flags) {
  if (line == nullptr || pattern == nullptr || flags < 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return 0;
  }
  if (line[0] == ';' || line[0] == '#') return 0;
  std::string l, p;
  if (flags & VLIBC_MATCH_CASELESS) {
    if (!Upper(line, l) || !Upper(pattern, p)) return 0;
  } else {
    l = line;
    p = pattern;
  }
  if (flags & VLIBC_MATCH_PREFIX) return l.compare(0, p.size(), p) == 0 ? 1 : 0;
  if (flags & VLIBC_MATCH_SUFFIX) {
    // The suffix is matched before the line's last newline: "abc" plus a newline with pattern "bc"
    // gives end 3 and compares from index 1.
    size_t end = l.rfind('\n');
    if (end == std::string::npos) end = l.size();
    return end >= p.size() && l.compare(end - p.size(), p.size(), p) == 0 ? 1 : 0;
  }
  return l.find(p) != std::string::npos ? 1 : 0;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileLineMatch(const char *line, const char *pattern, int flags) {
  try {
    return LineMatch(line, pattern, flags);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  }
  return 0;
}
