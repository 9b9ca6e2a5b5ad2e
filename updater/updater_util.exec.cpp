// Child processes of the updater: argument vectors, caller-made redirections,
// exec failures reported back over a close-on-exec pipe.
#include "updt_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace {

// Owns a descriptor for the parent's side of a child's set-up.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void ChildExec(const char *const argv[], const UpdtExecOptions &opt, int errPipe) {
  // When /dev/null cannot be opened, devnull is -1 and every slot asked to take /dev/null is left
  // as inherited, because place skips any negative source.
  int devnull = ::open("/dev/null", O_RDWR);
  auto place = [&](int want, int target) {
    // -2 means inherit, -1 means /dev/null, anything else is the caller's descriptor; for example,
    // stdoutFd 5 becomes dup2(5, 1).
    int src = want == -2 ? -2 : (want == -1 ? devnull : want);
    if (src == -2) return;
    if (src < 0) return;
    // dup2 onto the same number changes nothing, so a close-on-exec flag would survive and the
    // descriptor would vanish at exec; clearing the flag keeps it open in the program.
    if (src == target) {
      int fl = ::fcntl(src, F_GETFD);
      if (fl >= 0) ::fcntl(src, F_SETFD, fl & ~FD_CLOEXEC);
      return;
    }
    ::dup2(src, target);
  };
  place(opt.stdinFd == -1 ? -1 : opt.stdinFd, 0);
  place(opt.stdoutFd, 1);
  place(opt.stderrFd, 2);
  if (opt.newSession) ::setsid();
  if (opt.chdirRoot && ::chdir("/") != 0) {
    // keep going in the current directory
  }
  // The child inherits the updater's signal mask and SIGPIPE disposition, so both are reset and
  // the program starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (opt.cleanEnv) {
    // Static arrays avoid any allocation between fork and exec.
    static char path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/kest/sbin:/usr/kest/bin:/usr/local/sbin:/usr/local/bin";
    static char *env[] = {path, nullptr};
    ::execve(argv[0], const_cast<char *const *>(argv), env);
  } else {
    ::execv(argv[0], const_cast<char *const *>(argv));
  }
  // Reached only when exec failed: the child's errno goes up the pipe and the child exits 127.
  int e = errno;
  ssize_t w = ::write(errPipe, &e, sizeof(e));
  (void)w;
  ::_exit(127);
}

pid_t Spawn(const char *const argv[], const UpdtExecOptions &opt) {
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  int p[2];
  // A successful exec closes the close-on-exec write end, so the parent reads 0 bytes; a failed
  // exec sends a whole int.
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  Fd rd(p[0]), wr(p[1]);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ChildExec(argv, opt, wr.fd);
  ::close(wr.fd);
  wr.fd = -1;
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(rd.fd, &childErr, sizeof(childErr));
  } while (n < 0 && errno == EINTR);
  // A full int means exec failed: the child is reaped so no zombie remains, and the caller gets
  // the child's exec errno.
  if (n == static_cast<ssize_t>(sizeof(childErr))) {
    // exec failed: reap the child, report as not started
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    errno = childErr;
    return -1;
  }
  return pid;
}

int Reap(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // For example, a program killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

pid_t UPDTSpawnArgv(const char *const argv[], const UpdtExecOptions &opt) { return Spawn(argv, opt); }

int UPDTRunArgv(const char *const argv[], const UpdtExecOptions &opt) {
  pid_t pid = Spawn(argv, opt);
  if (pid < 0) return -1;
  return Reap(pid);
}

int UPDTExecute(const char *text, const char *const argv[], int stdoutFd, int stdinFd) {
  int ret = -1;
  if (text && argv && argv[0]) {
    UpdtExecOptions opt;
    opt.stdoutFd = stdoutFd;
    opt.stdinFd = stdinFd;
    int st = UPDTRunArgv(argv, opt);
    // Any other status, including -1 for not started, is logged and collapsed to -1.
    if (st == 0) return 0;
    ret = st;
  }
  syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", KEST_UNIT, __LINE__, "UPDTExecute", __LINE__,
         text ? text : "(null)", ret);
  return -1;
}

int UPDTOpenRegular(const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK: a FIFO planted at the name must not hold the updater in
  // open(); it is refused right after.
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  // A non-regular file gets fl = -1 and is refused with EINVAL; a regular one has O_NONBLOCK
  // cleared for normal reads.
  int fl = S_ISREG(st.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int UPDTRunCapture(const char *const argv[], int stdinFd, std::string *out, size_t max) {
  if (!out) return -1;
  out->clear();
  // The output goes to an anonymous file, never to a name under /tmp.
  Fd mem(static_cast<int>(::syscall(SYS_memfd_create, "capture", MFD_CLOEXEC)));
  if (mem.fd < 0) return -1;
  UpdtExecOptions opt;
  opt.stdinFd = stdinFd;
  opt.stdoutFd = mem.fd;
  opt.stderrFd = -1;
  int rc = UPDTRunArgv(argv, opt);
  if (rc < 0) return rc;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    // pread with its own offset reads from the start, even though the child's writes moved the
    // shared file offset to the end.
    ssize_t n = ::pread(mem.fd, buf, sizeof(buf), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    // Output beyond max is still read but dropped; with max 10, only the first 10 bytes are kept.
    if (out->size() < max) out->append(buf, std::min(static_cast<size_t>(n), max - out->size()));
  }
  return rc;
}

bool UPDTFormat(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it needed; with size 8 and an 8-character text, n is 8 and the
  // terminator did not fit, so the result is false.
  return n >= 0 && static_cast<size_t>(n) < size;
}
