// Internal helpers shared by the storage library's units; not installed.
#ifndef KESTSTORAGE_INTERNAL_H
#define KESTSTORAGE_INTERNAL_H

#include <kestcore.h>

#include <cstdio>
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
  std::snprintf(dst, N, "%s", src ? src : "");
}

}  // namespace keststorage

#endif
