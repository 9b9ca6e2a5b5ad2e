#define KEST_UNIT "file_get_keys"
#include "file_internal.h"
#include "list_internal.h"
#include "str_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>

namespace {

// The wanted keys still to be found, each with the number of times a line
// may still set it, as the private copy of the caller's list held them: an
// unsorted list is joined into it without repeats, a sorted one whole
// (VLIBCSzListOr's rules); gap items count as absent.
struct Wanted {
  std::unordered_map<std::string_view, int> left;
  int total = 0;

  void Take(const VLIBCSzList *wanted) {
    const bool repeats = vlibc::ListSortKind(wanted->mode) != vlibc::kUnsorted;
    left.reserve(static_cast<size_t>(wanted->count));
    for (int i = 0; i < wanted->count; ++i) {
      if (vlibc::ListIsGap(wanted, i)) continue;
      int &n = left[std::string_view(wanted->items[i])];
      if (n == 0 || repeats) {
        ++n;
        ++total;
      }
    }
  }
  // True when key is wanted; counts one finding of it.
  bool Found(std::string_view key) {
    auto it = left.find(key);
    if (it == left.end()) return false;
    if (--it->second == 0) left.erase(it);
    --total;
    return true;
  }
};

int GetKeys(const char *path, const VLIBCSzList *wanted, VLIBCSzHash **phash, const char *seps) {
  if (phash == nullptr || *phash == nullptr || seps == nullptr || path == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  Wanted want;
  if (wanted != nullptr) {
    try {
      want.Take(wanted);
    } catch (const std::bad_alloc &) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      VLIBC_LOG(LOG_ERR, "VLIBCSzListOr() failed!! kesterr=[0x%04X]", VLIBCErrGet());
      return -1;
    }
  }
  const bool all = want.total == 0;
  static const vlibc::ByteSet kBlanks(VLIBC_STR_TRIM_SET);
  const vlibc::ByteSet sep(seps);
  const bool one_sep = seps[0] != '\0' && seps[1] == '\0';
  // One pass in blocks, every line parsed in place; key and value are copied
  // (into buffers that only ever grow) just for the lines that are kept.
  vlibc::KeyLineScanner lines(fd.get(), "", 0);
  std::string key, value;
  while (lines.Next()) {
    const char *b = lines.data();
    const char *end = static_cast<const char *>(std::memchr(b, '\0', lines.size()));
    if (end == nullptr) end = b + lines.size();
    if (end > b && vlibc::IsCommentLine(b)) continue;
    // The key is the first non-empty run between separators; the value is
    // all after the separator that ends it.
    const char *p = b;
    while (p < end && sep(*p)) ++p;
    const char *kb = p;
    if (one_sep) {
      p = static_cast<const char *>(std::memchr(p, seps[0], static_cast<size_t>(end - p)));
      if (p == nullptr) p = end;
    } else {
      while (p < end && !sep(*p)) ++p;
    }
    if (p == kb || p == end) continue;
    const char *ke = p, *vb = p + 1, *ve = end;
    vlibc::TrimSpan(kb, ke, kBlanks, true);
    vlibc::TrimSpan(vb, ve, kBlanks, true);
    const std::string_view k(kb, static_cast<size_t>(ke - kb));
    if (!all && !want.Found(k)) continue;
    key.assign(kb, static_cast<size_t>(ke - kb));
    value.assign(vb, static_cast<size_t>(ve - vb));
    VLIBCSzHashSetValue(phash, key.c_str(), value.c_str());  // a failing set is passed over
    if (!all && want.total == 0) return (*phash)->count;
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
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return GetKeys(path, wanted, phash, seps); });
}
