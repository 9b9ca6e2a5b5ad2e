// Owner of one FS_INFO record, for the C++ units built on the storage
// library. Not installed.
#ifndef KESTSTORAGE_FS_INFO_HPP
#define KESTSTORAGE_FS_INFO_HPP

#include <keststorage/fs.h>

namespace keststorage {

// Owns what FSInfoGet answers; addr() is the place FSInfoGet fills.
class OwnedFsInfo {
 public:
  OwnedFsInfo() = default;
  OwnedFsInfo(const OwnedFsInfo &) = delete;
  OwnedFsInfo &operator=(const OwnedFsInfo &) = delete;
  ~OwnedFsInfo() { FSInfoFree(p_); }
  FS_INFO *get() const { return p_; }
  FS_INFO **addr() { return &p_; }
  FS_INFO *operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  FS_INFO *p_ = nullptr;
};

}  // namespace keststorage

#endif
