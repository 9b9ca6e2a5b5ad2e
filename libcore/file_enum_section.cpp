// Adds the bracketed name of each section header line in a file to the caller's list and answers
// the list's count. It answers -1 when a header is too long or the list cannot grow.
#define KEST_UNIT "file_enum_section"
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <climits>
#include <cstring>
#include <optional>

namespace {

int EnumSection(const char *path, VLIBCSzList **plist) {
  if (path == nullptr || plist == nullptr || *plist == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  const std::optional<int> stopped =
      vlibc::EachLine(path, VLIBC_HERE, [&](const char *line, size_t len) -> std::optional<int> {
        // A line too long to pass as int is passed over as not a header.
        if (len > static_cast<size_t>(INT_MAX) || !VLIBCFileIsSectionLine(line, static_cast<int>(len)))
          return std::nullopt;
        // The header must fit 1023 bytes plus the NUL in the copy below.
        if (len > 1023) {
          VLIBC_RAISE(VLIBC_ERR_BAD_FORMAT);
          return -1;
        }
        char header[1024] = {0};
        std::memcpy(header, line, len);
        VLIBCStrTrim(header, nullptr, nullptr);
        // Last ']' and first '[': "[a]b]" gives the name "a]b".
        char *close = std::strrchr(header, ']');
        char *open = std::strchr(header, '[');
        // A NUL inside the line may have hidden the brackets.
        if (close == nullptr || open == nullptr || close < open) return std::nullopt;
        *close = '\0';
        if (VLIBCSzListPush(plist, open + 1) < 0) return -1;
        return std::nullopt;
      });
  return stopped ? *stopped : (*plist)->count;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileEnumSection(const char *path, VLIBCSzList **plist) {
  // An exception becomes -1, recorded as out of memory or as a read error.
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return EnumSection(path, plist); });
}
