// Owner of one block from malloc (or a C function that answers one), for the
// C++ units built on the core library. Not installed.
#ifndef KESTCORE_UNIQUE_MALLOC_HPP
#define KESTCORE_UNIQUE_MALLOC_HPP

#include <cstdlib>
#include <memory>

namespace vlibc {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

}  // namespace vlibc

#endif
