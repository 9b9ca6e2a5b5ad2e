// Reads the key-value pairs of one section of an INI-style file into a string hash.
// vlibc::EachLine walks the lines: those before the wanted header are skipped, the section's pairs
// go into *phash, and the next header ends the walk. Only the first section of that name is read.
#define KEST_UNIT "file_get_section"
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <climits>
#include <cstring>
#include <optional>

namespace {

// True when the header line holds the section name wanted.
bool HeaderNames(char *header, const char *section) {
  VLIBCStrTrim(header, nullptr, nullptr);
  // The name is the text between the first '[' and the last ']', compared byte for byte, so
  // "[net]" matches "net" while "[ net ]" compares " net ".
  char *close = std::strrchr(header, ']');
  char *open = std::strchr(header, '[');
  if (close == nullptr || open == nullptr || close < open) return false;
  *close = '\0';
  return std::strcmp(open + 1, section) == 0;
}

int GetSection(const char *path, const char *section, VLIBCSzHash **phash) {
  if (path == nullptr || section == nullptr || phash == nullptr || *phash == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::LineCopy scratch;
  bool inside = false;
  int read = 0;
  const std::optional<int> stopped =
      vlibc::EachLine(path, VLIBC_HERE, [&](const char *line, size_t size) -> std::optional<int> {
        // VLIBCFileIsSectionLine takes an int length, so a longer line is clamped rather than
        // wrapped to a negative value.
        const int len = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        if (VLIBCFileIsSectionLine(line, len)) {
          if (inside) return read;  // the section ends at the next header
          // Headers and pairs are parsed in a NUL-terminated copy, since the line here is
          // read-only and the parsing writes into its text.
          inside = HeaderNames(scratch.Set(line, size), section);
          return std::nullopt;
        }
        if (!inside || vlibc::IsCommentLine(line)) return std::nullopt;
        char *rest = scratch.Set(line, size);
        char *key = VLIBCStrSepNonEmpty(&rest, "=");
        // A line with no '=' leaves rest null and is skipped, as is one whose key trims to
        // nothing.
        if (key == nullptr || rest == nullptr) return std::nullopt;
        VLIBCStrTrimSpace(key, nullptr);
        VLIBCStrTrimSpace(rest, nullptr);
        if (key[0] == '\0') return std::nullopt;
        if (VLIBCSzHashSetValue(phash, key, rest) < 0) {
          VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
          return -1;
        }
        read++;
        return std::nullopt;
      });
  if (stopped) return *stopped;
  if (read == 0) VLIBC_RAISE(VLIBC_ERR_KEY_NOT_FOUND);
  return read;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileGetSection(const char *path, const char *section, VLIBCSzHash **phash) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return GetSection(path, section, phash); });
}
