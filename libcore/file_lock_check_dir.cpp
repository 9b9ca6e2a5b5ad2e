// Makes sure every lock file named in the calling thread's lock table exists as a regular file,
// creating missing ones, and fails with VLIBC_ERR_OPEN on the first path that is anything else.
#define KEST_UNIT "file_lock_check_dir"
#include "vlibc_internal.h"

#include <kestcore/lock.h>

#include <fcntl.h>
#include <sys/stat.h>

extern "C" VLIBC_API int VLIBCFileLockCheckDir(void) {
  for (VLIBC_FILE_LOCK *e = VLIBCFileLockTableGet(); e->id != 0; ++e) {
    struct stat st {};
    if (::stat(e->path, &st) == 0 && S_ISREG(st.st_mode)) continue;
    // Non-blocking, so that a FIFO in the way fails instead of hanging.
    vlibc::UniqueFd fd(::open(e->path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0444));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      VLIBC_RAISE(VLIBC_ERR_OPEN);
      return -1;
    }
    // Sets 0444 exactly, as the umask may narrow the creation mode; a failure is only logged.
    if (::fchmod(fd.get(), 0444) != 0) VLIBC_LOG(LOG_ERR, "fchmod failed, %m");
  }
  return 0;
}
