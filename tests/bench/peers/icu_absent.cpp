#define KEST_UNIT "icu_absent"
// The updater as it would be with ICU removed altogether: linked ahead of the
// core library, this stands in for the unit that loads ICU, so that no dlopen
// and no loader code enter the program. Used only to measure the size the
// lazy loading adds.
#include "unicode_icu.h"

namespace vlibc {

const IcuApi *Icu(RaiseSite site, unsigned int code) {
  site.Raise(code);
  return nullptr;
}

}  // namespace vlibc
