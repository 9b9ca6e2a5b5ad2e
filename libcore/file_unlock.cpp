// Releases held file locks whose id shares a bit with ids, walking the lock table up to its
// zero-id end entry.
#define KEST_UNIT "file_unlock"
#include "vlibc_internal.h"

#include <kestcore/lock.h>

#include <cstdio>
#include <sys/file.h>

extern "C" VLIBC_API int VLIBCFileUnlock(unsigned int ids) {
  int rc = 0;
  for (VLIBC_FILE_LOCK *e = VLIBCFileLockTableGet(); e->id != 0; ++e) {
    if (!(e->id & ids) || e->stream == nullptr) continue;
    if (e->count > 1) {
      --e->count;
      continue;
    }
    if (::flock(::fileno(e->stream), LOCK_UN) != 0) {
      VLIBC_RAISE(VLIBC_ERR_UNLOCK);
      rc = -1;
    }
    // Closed even when flock failed, so the entry is always cleared and rc reports the failure.
    if (std::fclose(e->stream) != 0) rc = -1;
    e->stream = nullptr;
    e->count = 0;
  }
  return rc;
}
