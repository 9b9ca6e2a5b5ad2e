// Internal pieces shared by the process-execution units; not installed.
#ifndef VLIBC_PROC_INTERNAL_H
#define VLIBC_PROC_INTERNAL_H

#include "vlibc_internal.h"

#include <kestcore/proc.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

namespace vlibc {

// VLIBCProcFork that leaves keep_fd open under VLIBC_FORK_CLOSE_FDS (the
// runners' exec-failure report pipe); -1 keeps nothing.
pid_t ProcForkKeeping(unsigned int flags, int keep_fd);

// Puts /dev/null on descriptors 0, 1 and 2; leaves them as they are when it
// does not open.
void NullStdio();

// The argument vector {path, the arguments of ap up to their NULL, NULL} in
// one block to release with std::free; null when it cannot be allocated. Takes
// the arguments from ap; the caller still ends ap.
inline const char **ArgvFromList(const char *path, va_list ap) {
  size_t count = 0;
  {
    va_list cp;
    va_copy(cp, ap);
    while (va_arg(cp, const char *) != nullptr) ++count;
    va_end(cp);
  }
  const char **argv = static_cast<const char **>(std::calloc(count + 2, sizeof(char *)));
  if (argv == nullptr) return nullptr;
  argv[0] = path;
  for (size_t i = 0; i < count; ++i) argv[i + 1] = va_arg(ap, const char *);
  return argv;
}

// waitpid repeated while interrupted.
inline pid_t WaitChild(pid_t pid, int *status) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Lifts SA_NOCLDWAIT from the SIGCHLD action for its lifetime, so that the
// runner can collect its child's status; puts the flag back afterwards.
class NoChildWaitLift {
 public:
  NoChildWaitLift() {
    struct sigaction sa {};
    if (::sigaction(SIGCHLD, nullptr, &sa) == 0 && (sa.sa_flags & SA_NOCLDWAIT)) {
      sa.sa_flags &= ~SA_NOCLDWAIT;
      changed_ = ::sigaction(SIGCHLD, &sa, nullptr) == 0;
    }
  }
  NoChildWaitLift(const NoChildWaitLift &) = delete;
  NoChildWaitLift &operator=(const NoChildWaitLift &) = delete;
  ~NoChildWaitLift() {
    if (!changed_) return;
    struct sigaction sa {};
    if (::sigaction(SIGCHLD, nullptr, &sa) == 0) {
      sa.sa_flags |= SA_NOCLDWAIT;
      ::sigaction(SIGCHLD, &sa, nullptr);
    }
  }

 private:
  bool changed_ = false;
};

// Close-on-exec pipe over which a child tells its parent why it could not
// exec: end of file means the program runs. Both ends sit above 2 so that the
// child's standard descriptors never land on them.
class ExecReport {
 public:
  ExecReport() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      rd_.reset(High(p[0]));
      wr_.reset(High(p[1]));
      if (!rd_ || !wr_) {
        rd_.reset();
        wr_.reset();
      }
    }
  }
  int write_fd() const { return wr_.get(); }
  // In the child: reports err (async-signal-safe).
  void ChildFailed(int err) const {
    if (wr_.get() < 0) return;
    ssize_t n;
    do {
      n = ::write(wr_.get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
  }
  // In the parent: waits until the child has exec'd or given up. Returns the
  // child's errno when the exec failed, else -1.
  int ParentAwait() {
    wr_.reset();
    if (!rd_) return -1;
    int err = 0;
    ssize_t n;
    do {
      n = ::read(rd_.get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    rd_.reset();
    return n == static_cast<ssize_t>(sizeof err) ? err : -1;
  }

 private:
  static int High(int fd) {
    if (fd > 2) return fd;
    int h = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return h;
  }
  UniqueFd rd_, wr_;
};

// The pipe stream list's lock: one word, taken by exchanging 1 (up to 65536
// tries before yielding the processor), released by storing 0.
class SpinLock {
 public:
  void lock() {
    for (;;) {
      for (int i = 0; i < 65536; ++i)
        if (word_.exchange(1, std::memory_order_acquire) == 0) return;
      ::sched_yield();
    }
  }
  void unlock() { word_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> word_{0};
};

struct PipeNode {
  FILE *stream = nullptr;
  int32_t pid = -1;
  PipeNode *next = nullptr;
  // The stream's descriptor, kept so that a child can close it without
  // touching a stream that its caller may have fclose'd on its own.
  int fd = -1;
};

// Open pipe streams, newest first, guarded by g_pipe_lock.
extern SpinLock g_pipe_lock;
extern PipeNode *g_pipe_head;

// Saves the thread's error state and puts it back on destruction (for
// operations that record nothing).
class ErrStateKeeper {
 public:
  ErrStateKeeper() : code_(VLIBCErrGet()), file_(VLIBCErrFileGet()), line_(VLIBCErrLineGet()) {}
  ErrStateKeeper(const ErrStateKeeper &) = delete;
  ErrStateKeeper &operator=(const ErrStateKeeper &) = delete;
  ~ErrStateKeeper() { VLIBCErrSet(code_, file_, line_); }

 private:
  unsigned code_;
  const char *file_;
  int line_;
};

}  // namespace vlibc

#endif
