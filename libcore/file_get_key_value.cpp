#define KEST_UNIT "file_get_key_value"
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <cstring>

#include <fcntl.h>

namespace {

int GetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
  if (flags < 0 || path == nullptr || key == nullptr || (buf == nullptr && size != 0)) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  const size_t keylen = std::strlen(key);
  // One pass over the file in blocks; only lines holding the key's bytes
  // are looked at, in place.
  vlibc::KeyLineScanner lines(fd.get(), key, keylen);
  vlibc::KeyLine kl;
  long need = 0;  // value length + 1 of the occurrence that counts
  bool stopped = false;
  while (lines.Next()) {
    if (!vlibc::LineDefinesKey(lines.data(), lines.size(), key, keylen, kl)) continue;
    if (kl.value == nullptr) {  // "key=" or a bare key: no value, and nothing after counts
      stopped = true;
      break;
    }
    const size_t len = static_cast<size_t>(kl.value_end - kl.value);
    need = static_cast<long>(len) + 1;
    if (buf != nullptr && need <= size) {
      std::memcpy(buf, kl.value, len);
      buf[len] = '\0';
    }
    if ((flags & VLIBC_KEY_LAST) == 0) {
      stopped = true;
      break;
    }
  }
  if (!stopped && lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_READ);
    return -1;
  }
  if (buf != nullptr && need > size) {
    VLIBC_RAISE(VLIBC_ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  if (need > 0) return static_cast<int>(need);
  VLIBC_RAISE(VLIBC_ERR_KEY_NOT_FOUND);
  return 0;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_READ, [&] { return GetKeyValue(path, key, buf, size, flags); });
}
