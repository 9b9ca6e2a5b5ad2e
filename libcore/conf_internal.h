// Platform facts kept for the life of the process. Not installed.
#ifndef VLIBC_CONF_INTERNAL_H
#define VLIBC_CONF_INTERNAL_H

#include <kestcore/platform.h>

namespace vlibc {

// A yes/no key of the defaults file (VLIBCConfDefaultKeyIsYes), asked on the
// first call only: later calls give the same answer.
class CachedYesKey {
 public:
  int Get(const char *key) {
    if (!checked_) {
      value_ = VLIBCConfDefaultKeyIsYes(key);
      checked_ = true;
    }
    return value_;
  }

 private:
  bool checked_ = false;
  int value_ = 0;
};

}  // namespace vlibc

#endif
