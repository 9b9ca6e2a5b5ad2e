// Owner of one stdio stream, for the C++ units built on the core library.
// Not installed.
#ifndef KESTCORE_UNIQUE_FILE_HPP
#define KESTCORE_UNIQUE_FILE_HPP

#include <cstdio>
#include <memory>

namespace vlibc {

struct FileCloser {
  void operator()(FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace vlibc

#endif
