#define KEST_UNIT "file_read_lines"  // log unit: starts every log line of this file
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <optional>

namespace {

int ReadLines(const char *path, VLIBCSzList **plist) {
  if (path == nullptr || plist == nullptr || *plist == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // Whole lines, however long: a line cut in two would read as two rows.
  const std::optional<int> stopped = vlibc::EachLine(path, VLIBC_HERE, [&](const char *line, size_t) {
    return VLIBCSzListPush(plist, line) < 0 ? std::optional<int>(-1) : std::nullopt;
  });
  return stopped ? *stopped : 0;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileReadLines(const char *path, VLIBCSzList **plist) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return ReadLines(path, plist); });
}
