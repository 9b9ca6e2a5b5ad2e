#define KEST_UNIT "file_lock"
#include "vlibc_internal.h"

#include <kestcore/lock.h>

#include <cerrno>
#include <cstdio>
#include <sys/file.h>
#include <time.h>

namespace {

enum class Attempt { kGot, kRetry, kRefused };

struct Touched {
  VLIBC_FILE_LOCK *entry;
  bool opened;
};

// Puts every entry this attempt touched back as it was.
void Undo(Touched *touched, int n) {
  while (n-- > 0) {
    VLIBC_FILE_LOCK *e = touched[n].entry;
    if (touched[n].opened) {
      std::fclose(e->stream);
      e->stream = nullptr;
      e->count = 0;
      e->op = 0;
    } else {
      --e->count;
    }
  }
}

Attempt TryOnce(VLIBC_FILE_LOCK *table, unsigned int wanted, int op) {
  Touched touched[VLIBC_FILE_LOCK_COUNT];
  int n = 0;
  bool all = true;
  for (VLIBC_FILE_LOCK *e = table; e->id != 0; ++e) {
    if (!(e->id & wanted)) continue;
    if (e->stream != nullptr) {
      ++e->count;
      touched[n++] = {e, false};
      // A shared hold is never turned into an exclusive one: the caller
      // would believe it excludes others while it does not.
      if ((e->op & LOCK_SH) && (op & LOCK_EX)) {
        Undo(touched, n);
        return Attempt::kRefused;
      }
      continue;
    }
    FILE *f = std::fopen(e->path, "re");
    if (f == nullptr) {
      all = false;  // like a lock held elsewhere
      continue;
    }
    e->stream = f;
    e->count = 1;
    touched[n++] = {e, true};
    if (::flock(::fileno(f), op) != 0) {
      all = false;
      break;
    }
    e->op = op;
  }
  if (all) return Attempt::kGot;
  Undo(touched, n);
  return Attempt::kRetry;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileLock(unsigned int request, int timeout) {
  if (VLIBCFileLockCheckDir() != 0) return -1;
  const unsigned int wanted = request & ~VLIBC_LOCK_OP_MASK;
  const int op = static_cast<int>(request & VLIBC_LOCK_OP_MASK);
  VLIBC_FILE_LOCK *table = VLIBCFileLockTableGet();
  // The clock counts sleeps only: 5 units per 50 ms, 100 per second.
  long long waited = 0;
  const long long limit = static_cast<long long>(timeout) * 100;
  for (;;) {
    if (timeout != -1 && waited > limit) break;
    Attempt a = TryOnce(table, wanted, op);
    if (a == Attempt::kGot) return 0;
    if (a == Attempt::kRefused || timeout == 0) break;
    struct timespec ts = {0, 50 * 1000 * 1000};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    waited += 5;
  }
  VLIBC_RAISE(VLIBC_ERR_LOCK);
  return -1;
}
