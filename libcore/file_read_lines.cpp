#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <new>

namespace {

int ReadLines(const char *path, VLIBCSzList **plist) {
  if (path == nullptr || plist == nullptr || *plist == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::UniqueFile f = vlibc::OpenRead(path);
  if (!f) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  // Whole lines, however long: a line cut in two would read as two rows.
  vlibc::LineReader lines(f.get());
  while (lines.Next())
    if (VLIBCSzListPush(plist, lines.data()) < 0) return -1;
  if (lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_READ);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileReadLines(const char *path, VLIBCSzList **plist) {
  try {
    return ReadLines(path, plist);
  } catch (const std::bad_alloc &) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_READ);
  }
  return -1;
}
