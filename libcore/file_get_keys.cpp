#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <new>

namespace {

int GetKeys(const char *path, const VLIBCSzList *wanted, VLIBCSzHash **phash, const char *seps) {
  if (phash == nullptr || *phash == nullptr || seps == nullptr || path == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::OwnedList pending(VLIBCSzListAlloc(512));
  if (!pending) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  vlibc::UniqueFile f = vlibc::OpenRead(path);
  if (!f) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  if (wanted != nullptr) {
    if (VLIBCSzListOr(pending.addr(), wanted, 0) == nullptr) {
      VLIBC_LOG(LOG_ERR, "VLIBCSzListOr() failed!! kesterr=[0x%04X]", VLIBCErrGet());
      return -1;
    }
  }
  const bool all = pending->count == 0;
  vlibc::LineReader lines(f.get());
  vlibc::LineCopy scratch;
  while (lines.Next()) {
    if (vlibc::IsCommentLine(lines.data())) continue;
    char *rest = scratch.Set(lines.data(), lines.size());
    char *key = VLIBCStrSepNonEmpty(&rest, seps);
    if (key == nullptr || rest == nullptr) continue;
    VLIBCStrTrimSpace(key, nullptr);
    VLIBCStrTrimSpace(rest, nullptr);
    if (all) {
      VLIBCSzHashSetValue(phash, key, rest);
      continue;
    }
    int at = VLIBCSzListFind(pending.get(), key);
    if (at < 0) continue;
    VLIBCSzHashSetValue(phash, key, rest);
    VLIBCSzListRemove(pending.get(), at);
    if (pending->count == 0) return (*phash)->count;
  }
  if (lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_READ);
    return -1;
  }
  return (*phash)->count;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileGetKeys(const char *path, const VLIBCSzList *wanted, VLIBCSzHash **phash,
                                          const char *seps) {
  try {
    return GetKeys(path, wanted, phash, seps);
  } catch (const std::bad_alloc &) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_READ);
  }
  return -1;
}
