// Closes every open stream in the calling thread's lock table and zeroes each count; returns -1 if
// any fclose fails, still visiting every entry.
#define KEST_UNIT "file_lock_table_release"
#include "vlibc_internal.h"

#include <kestcore/lock.h>

#include <cstdio>

extern "C" VLIBC_API int VLIBCFileLockTableRelease(void) {
  int rc = 0;
  for (VLIBC_FILE_LOCK *e = VLIBCFileLockTableGet(); e->id != 0; ++e) {
    e->count = 0;
    if (e->stream != nullptr) {
      if (std::fclose(e->stream) != 0) rc = -1;
      e->stream = nullptr;
    }
  }
  return rc;
}
