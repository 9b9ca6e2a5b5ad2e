// Owners of one stdio stream, for the C++ units built on the core library.
// The stream's kind decides how it is closed: an ordinary file (fclose), the
// output of a program started by the core's pipe opener (VLIBCPclose, which
// also reaps the program) or a mount table (endmntent). Not installed.
#ifndef KESTCORE_UNIQUE_FILE_HPP
#define KESTCORE_UNIQUE_FILE_HPP

#include <kestcore/proc.h>

#include <mntent.h>

#include <cstdio>
#include <memory>

namespace vlibc {

struct FileCloser {
  void operator()(FILE *f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// A stream of VLIBCPopen/VLIBCPopenl.
struct PipeCloser {
  void operator()(FILE *f) const {
    if (f != nullptr) VLIBCPclose(f);
  }
};
using UniquePipe = std::unique_ptr<FILE, PipeCloser>;

// A stream of setmntent.
struct MountTableCloser {
  void operator()(FILE *f) const {
    if (f != nullptr) endmntent(f);
  }
};
using UniqueMountTable = std::unique_ptr<FILE, MountTableCloser>;

}  // namespace vlibc

#endif
