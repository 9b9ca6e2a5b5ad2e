// Internal helpers shared by the storage library's units; not installed.
#ifndef KESTSTORAGE_INTERNAL_H
#define KESTSTORAGE_INTERNAL_H

#include <kestcore.h>

#include <cstring>
#include <memory>

namespace keststorage {

// Owns a string list; the address of the pointer is what growing operations take.
class SzList {
 public:
  explicit SzList(int size) : list_(VLIBCSzListAlloc(size)) {}
  SzList(const SzList &) = delete;
  SzList &operator=(const SzList &) = delete;
  ~SzList() { VLIBCSzListFree(list_); }
  explicit operator bool() const { return list_ != nullptr; }
  VLIBCSzList *get() const { return list_; }
  VLIBCSzList **addr() { return &list_; }
  int count() const { return list_ ? list_->count : 0; }
  const char *at(int i) const { return VLIBCSzListGet(list_, i); }

 private:
  VLIBCSzList *list_;
};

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
