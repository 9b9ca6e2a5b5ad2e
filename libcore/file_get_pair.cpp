#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <new>

namespace {

int GetPair(const char *path, VLIBCSzHash **phash) {
  if (path == nullptr || phash == nullptr || *phash == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::UniqueFile f = vlibc::OpenRead(path);
  if (!f) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  vlibc::OwnedList pair(VLIBCSzListAlloc(512));
  if (!pair) return -1;
  vlibc::LineReader lines(f.get());
  while (lines.Next()) {
    if (vlibc::IsCommentLine(lines.data())) continue;
    VLIBCSzListClear(pair.get());
    if (VLIBCStrSepPair(lines.data(), pair.addr()) != 0) continue;
    if (VLIBCSzHashSetValue(phash, VLIBCSzListGet(pair.get(), 0), VLIBCSzListGet(pair.get(), 1)) < 0) return -1;
  }
  if (lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_READ);
    return -1;
  }
  return (*phash)->count;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileGetPair(const char *path, VLIBCSzHash **phash) {
  try {
    return GetPair(path, phash);
  } catch (const std::bad_alloc &) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_READ);
  }
  return -1;
}
