#define KEST_UNIT "file_read_lines"
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr size_t kPiece = 1023;

int ReadLines(const char *path, VLIBCSzList **plist) {
  if (path == nullptr || plist == nullptr || *plist == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // As a 1024-byte line buffer reads them: a longer line comes as several
  // items of at most 1023 bytes, its newline in the last one.
  std::string piece;
  const std::optional<int> stopped = vlibc::EachLine(path, VLIBC_HERE, [&](const char *line, size_t len) {
    for (size_t at = 0; at < len; at += kPiece) {
      piece.assign(line + at, std::min(kPiece, len - at));
      if (VLIBCSzListPush(plist, piece.c_str()) < 0) return std::optional<int>(-1);
    }
    return std::optional<int>();
  });
  return stopped ? *stopped : 0;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileReadLines(const char *path, VLIBCSzList **plist) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return ReadLines(path, plist); });
}
