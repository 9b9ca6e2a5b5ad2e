#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <climits>
#include <cstring>
#include <new>

namespace {

int EnumSection(const char *path, VLIBCSzList **plist) {
  if (path == nullptr || plist == nullptr || *plist == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::UniqueFile f = vlibc::OpenRead(path);
  if (!f) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  vlibc::LineReader lines(f.get());
  while (lines.Next()) {
    if (lines.size() > static_cast<size_t>(INT_MAX) ||
        !VLIBCFileIsSectionLine(lines.data(), static_cast<int>(lines.size())))
      continue;
    if (lines.size() > 1023) {
      VLIBC_RAISE(VLIBC_ERR_BAD_FORMAT);
      return -1;
    }
    char header[1024] = {0};
    std::memcpy(header, lines.data(), lines.size());
    VLIBCStrTrim(header, nullptr, nullptr);
    char *close = std::strrchr(header, ']');
    char *open = std::strchr(header, '[');
    if (close == nullptr || open == nullptr || close < open) continue;  // a NUL inside the line hid the brackets
    *close = '\0';
    if (VLIBCSzListPush(plist, open + 1) < 0) return -1;
  }
  if (lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_READ);
    return -1;
  }
  return (*plist)->count;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileEnumSection(const char *path, VLIBCSzList **plist) {
  try {
    return EnumSection(path, plist);
  } catch (const std::bad_alloc &) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_READ);
  }
  return -1;
}
