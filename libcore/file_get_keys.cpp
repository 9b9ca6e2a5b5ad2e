#define KEST_UNIT "file_get_keys"  // log unit: starts every log line of this file
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <optional>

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
  bool all = false;
  vlibc::LineCopy scratch;
  const std::optional<int> stopped = vlibc::EachLine(
      path, VLIBC_HERE,
      [&]() -> std::optional<int> {
        if (wanted != nullptr) {
          if (VLIBCSzListOr(pending.addr(), wanted, 0) == nullptr) {
            VLIBC_LOG(LOG_ERR, "VLIBCSzListOr() failed!! kesterr=[0x%04X]", VLIBCErrGet());
            return -1;
          }
        }
        all = pending->count == 0;
        return std::nullopt;
      },
      [&](const char *line, size_t len) -> std::optional<int> {
        if (vlibc::IsCommentLine(line)) return std::nullopt;
        char *rest = scratch.Set(line, len);
        char *key = VLIBCStrSepNonEmpty(&rest, seps);
        if (key == nullptr || rest == nullptr) return std::nullopt;
        VLIBCStrTrimSpace(key, nullptr);
        VLIBCStrTrimSpace(rest, nullptr);
        if (all) {
          VLIBCSzHashSetValue(phash, key, rest);
          return std::nullopt;
        }
        int at = VLIBCSzListFind(pending.get(), key);
        if (at < 0) return std::nullopt;
        VLIBCSzHashSetValue(phash, key, rest);
        VLIBCSzListRemove(pending.get(), at);
        if (pending->count == 0) return (*phash)->count;
        return std::nullopt;
      });
  return stopped ? *stopped : (*phash)->count;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileGetKeys(const char *path, const VLIBCSzList *wanted, VLIBCSzHash **phash,
                                          const char *seps) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return GetKeys(path, wanted, phash, seps); });
}
