// Owner of one string list, for the C++ units built on the core library.
// Not installed.
#ifndef KESTCORE_SZ_LIST_HPP
#define KESTCORE_SZ_LIST_HPP

#include <kestcore/list.h>

namespace vlibc {

// Owns a string list; addr() lends the pointer to operations that may grow it.
class OwnedList {
 public:
  explicit OwnedList(VLIBCSzList *l) : l_(l) {}
  OwnedList(const OwnedList &) = delete;
  OwnedList &operator=(const OwnedList &) = delete;
  ~OwnedList() { VLIBCSzListFree(l_); }
  VLIBCSzList *get() const { return l_; }
  VLIBCSzList **addr() { return &l_; }
  VLIBCSzList *operator->() const { return l_; }
  explicit operator bool() const { return l_ != nullptr; }

 private:
  VLIBCSzList *l_;
};

}  // namespace vlibc

#endif
