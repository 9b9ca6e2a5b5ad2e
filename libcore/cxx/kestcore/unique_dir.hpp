// Owner of one open directory stream, for the C++ units built on the core
// library. Not installed.
#ifndef KESTCORE_UNIQUE_DIR_HPP
#define KESTCORE_UNIQUE_DIR_HPP

#include <dirent.h>

#include <memory>

namespace vlibc {

struct DirCloser {
  void operator()(DIR *d) const {
    if (d != nullptr) closedir(d);
  }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace vlibc

#endif
