// Reads each non-comment line of a file as a key and value pair and sets it in the caller's hash.
// It answers the hash's count, or -1 when a set fails.
#define KEST_UNIT "file_get_pair"
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <optional>

namespace {

int GetPair(const char *path, VLIBCSzHash **phash) {
  if (path == nullptr || phash == nullptr || *phash == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::OwnedList pair(nullptr);
  const std::optional<int> stopped = vlibc::EachLine(
      path, VLIBC_HERE,
      [&]() -> std::optional<int> {
        *pair.addr() = VLIBCSzListAlloc(512);
        // The pair list comes from the setup callback; if it cannot be made, the read stops with
        // -1.
        if (!pair) return -1;
        return std::nullopt;
      },
      [&](const char *line, size_t) -> std::optional<int> {
        if (vlibc::IsCommentLine(line)) return std::nullopt;
        // Cleared for each line so that items 0 and 1 belong to this line only.
        VLIBCSzListClear(pair.get());
        // A line that does not split into a pair is skipped.
        if (VLIBCStrSepPair(line, pair.addr()) != 0) return std::nullopt;
        if (VLIBCSzHashSetValue(phash, VLIBCSzListGet(pair.get(), 0), VLIBCSzListGet(pair.get(), 1)) < 0) return -1;
        return std::nullopt;
      });
  return stopped ? *stopped : (*phash)->count;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileGetPair(const char *path, VLIBCSzHash **phash) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return GetPair(path, phash); });
}
