// Owners of one string list or string hash, for the C++ units built on the
// core library. Not installed.
#ifndef KESTCORE_SZ_LIST_HPP
#define KESTCORE_SZ_LIST_HPP

#include <kestcore/list.h>

namespace vlibc {

// Owns a string list; addr() lends the pointer to operations that may grow it.
class OwnedList {
 public:
  OwnedList() = default;
  explicit OwnedList(VLIBCSzList *l) : l_(l) {}
  OwnedList(const OwnedList &) = delete;
  OwnedList &operator=(const OwnedList &) = delete;
  ~OwnedList() { VLIBCSzListFree(l_); }
  VLIBCSzList *get() const { return l_; }
  VLIBCSzList **addr() { return &l_; }
  VLIBCSzList *operator->() const { return l_; }
  explicit operator bool() const { return l_ != nullptr; }
  int count() const { return l_ != nullptr ? l_->count : 0; }
  const char *at(int i) const { return VLIBCSzListGet(l_, i); }
  void reset(VLIBCSzList *l = nullptr) {
    VLIBCSzListFree(l_);
    l_ = l;
  }
  VLIBCSzList *release() {
    VLIBCSzList *l = l_;
    l_ = nullptr;
    return l;
  }

 private:
  VLIBCSzList *l_ = nullptr;
};

// Owns a string hash; addr() lends the pointer to operations that may grow it.
class OwnedHash {
 public:
  OwnedHash() = default;
  explicit OwnedHash(VLIBCSzHash *h) : h_(h) {}
  OwnedHash(const OwnedHash &) = delete;
  OwnedHash &operator=(const OwnedHash &) = delete;
  ~OwnedHash() { VLIBCSzHashFree(h_); }
  VLIBCSzHash *get() const { return h_; }
  VLIBCSzHash **addr() { return &h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  VLIBCSzHash *h_ = nullptr;
};

}  // namespace vlibc

#endif
