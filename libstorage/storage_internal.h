// Internal helpers shared by the storage library's units; not installed.
#ifndef KESTSTORAGE_INTERNAL_H
#define KESTSTORAGE_INTERNAL_H

#include <kestcore.h>
#include <kestcore/sz_list.hpp>

#include <cstring>
#include <memory>

namespace keststorage {

// Copies src into a fixed buffer, cutting what does not fit.
template <size_t N>
inline void CopyText(char (&dst)[N], const char *src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n >= N) n = N - 1;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace keststorage

#endif
