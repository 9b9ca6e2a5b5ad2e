#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <climits>
#include <cstring>
#include <new>

namespace {

// True when the header line holds the section name wanted.
bool HeaderNames(char *header, const char *section) {
  VLIBCStrTrim(header, nullptr, nullptr);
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
  vlibc::UniqueFile f = vlibc::OpenRead(path);
  if (!f) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  vlibc::LineReader lines(f.get());
  vlibc::LineCopy scratch;
  bool inside = false;
  int read = 0;
  while (lines.Next()) {
    const int len = lines.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(lines.size());
    if (VLIBCFileIsSectionLine(lines.data(), len)) {
      if (inside) return read;  // the section ends at the next header
      inside = HeaderNames(scratch.Set(lines.data(), lines.size()), section);
      continue;
    }
    if (!inside || vlibc::IsCommentLine(lines.data())) continue;
    char *rest = scratch.Set(lines.data(), lines.size());
    char *key = VLIBCStrSepNonEmpty(&rest, "=");
    if (key == nullptr || rest == nullptr) continue;
    VLIBCStrTrimSpace(key, nullptr);
    VLIBCStrTrimSpace(rest, nullptr);
    if (key[0] == '\0') continue;
    if (VLIBCSzHashSetValue(phash, key, rest) < 0) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      return -1;
    }
    read++;
  }
  if (lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_READ);
    return -1;
  }
  if (read == 0) VLIBC_RAISE(VLIBC_ERR_KEY_NOT_FOUND);
  return read;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileGetSection(const char *path, const char *section, VLIBCSzHash **phash) {
  try {
    return GetSection(path, section, phash);
  } catch (const std::bad_alloc &) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_READ);
  }
  return -1;
}
