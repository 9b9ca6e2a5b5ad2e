// Joins the list's items with sep into buf and returns the joined length.
#define KEST_UNIT "list_dump2str"
#include "list_internal.h"
#include "vlibc_internal.h"

extern "C" VLIBC_API int VLIBCSzListDump2Str(const VLIBCSzList *list, const char *sep, char *buf, int size) {
  if (!list || !sep || !buf || size <= 0) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    VLIBC_LOG(LOG_ERR, "Parameter error");
    return -1;
  }
  // Zeroing buf provides the terminator, as the copies below write none.
  std::memset(buf, 0, (size_t)size);
  const size_t seplen = std::strlen(sep);
  size_t total = 0;
  char *out = buf;
  for (int i = 0; i < list->count; ++i) {
    const char *s = list->items[i];
    size_t len = std::strlen(s);
    total += len + (i > 0 ? seplen : 0);
    // Stays below size to keep room for the NUL, so size 8 fits 7 bytes; on overflow buf keeps the
    // items joined so far.
    if (total >= (size_t)size) {
      VLIBC_RAISE(VLIBC_ERR_JOIN_OVERFLOW);
      return -1;
    }
    if (i > 0) {
      std::memcpy(out, sep, seplen);
      out += seplen;
    }
    std::memcpy(out, s, len);
    out += len;
  }
  return (int)total;
}
