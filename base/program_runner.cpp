// Starts programs from argument vectors. UPDTSpawnArgv opens any output file, makes a
// close-on-exec pipe and forks through the core. The child arranges its streams, directory, file
// size limit and signals, then execs. A failed step writes errno into the pipe, and the parent
// reads it back as a start failure. UPDTRun adds the wait inside a UpdtChildWaitScope. The other
// entry points wrap UPDTRun, and the capture helpers collect output in a memfd.
#define KEST_UNIT "updater_util"
// The one program runner: every program the updater starts goes through
// here. Exec failures come back to the parent over a close-on-exec pipe.
#include "updt_exec.h"

#include <kestcore/proc.h>
#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using vlibc::UniqueFd;

// Reports errno to the parent and ends the child.
[[noreturn]] void ChildFail(int errPipe) {
  // Saved before write, which may change errno.
  int e = errno;
  // The write's result is ignored. _exit skips the atexit handlers and stdio buffers the child
  // copied from the parent.
  ssize_t w = ::write(errPipe, &e, sizeof(e));
  (void)w;
  ::_exit(127);
}

// In the child, after the core's fork has applied its set-up flags.
[[noreturn]] void ChildExec(const char *const argv[], const UpdtExecOptions &opt, int outFd, int errPipe) {
  auto fail = [errPipe]() { ChildFail(errPipe); };
  // Close-on-exec: the program gets it only where it stands for a stream.
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // -2 leaves the inherited stream and -1 means /dev/null. When the source already is the target,
  // dup2 would change nothing and the descriptor would keep close-on-exec, so the flag is cleared
  // by hand.
  auto place = [&](int want, int target) {
    int src = want == -1 ? devnull : want;
    if (want == -2 || src < 0) return true;
    if (src == target) {
      int fl = ::fcntl(src, F_GETFD);
      if (fl >= 0) ::fcntl(src, F_SETFD, fl & ~FD_CLOEXEC);
      return true;
    }
    return ::dup2(src, target) >= 0;
  };
  // Streams go in the order stdin, stdout, stderr. A file opened from stdoutPath takes the place
  // of stdoutFd. Any failure reaches the parent as "not started".
  if (!place(opt.stdinFd, 0) || !place(outFd >= 0 ? outFd : opt.stdoutFd, 1) || !place(opt.stderrFd, 2)) fail();
  if (opt.workDir && ::chdir(opt.workDir) != 0) fail();
  if (opt.fileSizeLimit != 0) {
    // Soft and hard limits are equal, so the program cannot raise its own limit.
    struct rlimit lim = {static_cast<rlim_t>(opt.fileSizeLimit), static_cast<rlim_t>(opt.fileSizeLimit)};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) fail();
    ::signal(SIGXFSZ, SIG_DFL);
  }
  // The signal mask and ignored dispositions survive exec. The program therefore starts with
  // nothing blocked and with SIGPIPE and SIGCHLD at their defaults.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGCHLD, SIG_DFL);
  ::execv(argv[0], const_cast<char *const *>(argv));
  // execv returns only on failure, with errno holding the reason.
  ChildFail(errPipe);
}

unsigned int CoreFlags(const UpdtExecOptions &opt) {
  unsigned int flags = opt.coreFlags;
  if (opt.cleanEnv) flags |= VLIBC_FORK_CLEAN_ENV;
  if (opt.newSession) flags |= VLIBC_FORK_SETSID;
  // CHDIR_ROOT is set only without workDir, so workDir wins.
  if (opt.chdirRoot && !opt.workDir) flags |= VLIBC_FORK_CHDIR_ROOT;
  // The runner waits for its children itself.
  return flags & ~(VLIBC_FORK_DETACH | VLIBC_EXEC_AS_OWNER);
}

}  // namespace

UpdtChildWaitScope::UpdtChildWaitScope() {
  if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
  // With SIGCHLD ignored or SA_NOCLDWAIT set, the kernel reaps children itself and waitpid would
  // lose their status.
  if (saved_.sa_handler == SIG_IGN || (saved_.sa_flags & SA_NOCLDWAIT)) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // changed_ is set only when the default was installed, so the destructor restores only what
    // this scope replaced.
    changed_ = ::sigaction(SIGCHLD, &dfl, nullptr) == 0;
  }
}

UpdtChildWaitScope::~UpdtChildWaitScope() {
  if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
}

pid_t UPDTSpawnArgv(const char *const argv[], const UpdtExecOptions &opt, bool *redirectFailed) {
  if (redirectFailed) *redirectFailed = false;
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  UniqueFd out;
  if (opt.stdoutPath) {
    // The open refuses a symbolic link at the last component and creates the file with mode 0666 &
    // ~umask. The parent's copy stays close-on-exec, and the child dup2s it onto descriptor 1.
    int mode = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (opt.appendOut ? O_APPEND : O_TRUNC);
    out.reset(::open(opt.stdoutPath, mode, 0666));
    if (!out) {
      // The output file failed before anything was forked.
      if (redirectFailed) *redirectFailed = true;
      return -1;
    }
  }
  int p[2];
  // Close-on-exec lets a successful exec close the child's write end.
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  UniqueFd rd(p[0]), wr(p[1]);
  pid_t pid = VLIBCProcFork(CoreFlags(opt));
  if (pid < 0) return -1;
  if (pid == 0) ChildExec(argv, opt, out.get(), wr.get());
  // The parent's write end must be closed, or the read below would never see end of file.
  wr.reset();
  int childErr = 0;
  ssize_t n;
  // read returns 0 once the child's write end closes through exec. A full int means ChildFail sent
  // errno.
  do {
    n = ::read(rd.get(), &childErr, sizeof(childErr));
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof(childErr))) {
    // exec failed: reap the child, report as not started
    int st;
    // Reaps the failed child so no zombie stays behind, retrying on EINTR.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Set after waitpid so the wait cannot overwrite the child's errno.
    errno = childErr;
    return -1;
  }
  return pid;
}

UpdtRunStatus UPDTRunWait(pid_t pid) {
  UpdtRunStatus rs;
  int st = 0;
  // Any waitpid error other than EINTR is returned with kind left at kNotStarted and its errno in
  // error.
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) {
      rs.error = errno;
      return rs;
    }
  }
  if (WIFEXITED(st)) {
    rs.kind = UpdtRunStatus::kExited;
    rs.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    rs.kind = UpdtRunStatus::kKilled;
    rs.signal = WTERMSIG(st);
  }
  return rs;
}

UpdtRunStatus UPDTRun(const char *const argv[], const UpdtExecOptions &opt) {
  // The scope covers both spawn and wait. errno is captured before the scope's destructor can run.
  UpdtChildWaitScope reaping;
  pid_t pid = UPDTSpawnArgv(argv, opt);
  if (pid < 0) {
    UpdtRunStatus rs;
    rs.error = errno;
    return rs;
  }
  return UPDTRunWait(pid);
}

// {"/bin/tar", "--", "x"} with stdoutPath "/tmp/o" and appendOut renders as "/bin/tar x >>
// /tmp/o". A "--" in argv[0] is kept.
std::string UPDTRunText(const char *const argv[], const UpdtExecOptions &opt) {
  std::string text;
  for (size_t i = 0; argv && argv[i]; ++i) {
    // The end-of-options word only keeps operands from passing for options;
    // the command as shown leaves it out.
    if (i > 0 && std::strcmp(argv[i], "--") == 0) continue;
    if (i) text += ' ';
    text += argv[i];
  }
  if (opt.stdoutPath) {
    text += opt.appendOut ? " >> " : " > ";
    text += opt.stdoutPath;
  }
  return text;
}

int UPDTRunArgv(const char *const argv[], const UpdtExecOptions &opt) { return UPDTRun(argv, opt).Number(); }

namespace {

// UPDTRun answered as the core's runners answer (see UPDTRunl).
int RunAsCore(unsigned int flags, const char *const argv[]) {
  UpdtExecOptions opt;
  opt.coreFlags = flags;
  // NULL_STDIO points both stdout and stderr at /dev/null. Stdin is /dev/null already by default.
  if (flags & VLIBC_FORK_NULL_STDIO) opt.stdoutFd = opt.stderrFd = -1;
  UpdtRunStatus rs = UPDTRun(argv, opt);
  if (rs.kind == UpdtRunStatus::kExited) return rs.code;
  // An exec failing with ENOENT gives 255. A fork failing with EAGAIN or ENOMEM gives -1, and so
  // does a program killed by a signal.
  return rs.kind == UpdtRunStatus::kNotStarted && rs.error != 0 && rs.error != EAGAIN && rs.error != ENOMEM ? 255 : -1;
}

}  // namespace

int UPDTRunl(const char *path, unsigned int flags, ...) {
  // Arguments are read until the first null pointer, so callers must end the list with NULL.
  std::vector<const char *> argv{path};
  va_list ap;
  va_start(ap, flags);
  while (const char *a = va_arg(ap, const char *)) argv.push_back(a);
  va_end(ap);
  argv.push_back(nullptr);
  return RunAsCore(flags, argv.data());
}

int UPDTRunSimple(const char *path, const char *a1, const char *a2, const char *a3, const char *a4) {
  // Each argument after a null one is dropped. With a1 "x", a2 null and a3 "y", argv is {path,
  // "x", NULL}.
  const char *argv[] = {path, a1, a1 ? a2 : nullptr, a1 && a2 ? a3 : nullptr, a1 && a2 && a3 ? a4 : nullptr, nullptr};
  return RunAsCore(VLIBC_FORK_DEFAULT, argv);
}

int UPDTExecute(const char *const argv[], const UpdtExecOptions &opt) {
  int ret = -1;
  if (argv && argv[0]) {
    UpdtRunStatus rs = UPDTRun(argv, opt);
    if (rs.Ok()) return 0;
    ret = rs.Number();
  }
  // A null argv is logged too, with ret -1.
  std::string text = argv ? UPDTRunText(argv, opt) : std::string("(null)");
  syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", KEST_UNIT, __LINE__, "UPDTExecute", __LINE__,
         text.c_str(), ret);
  return -1;
}

bool UPDTFormat(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it would have written. With size 8 and "abcdefgh", n is 8, the
  // terminator cut a character, and the result is false.
  return n >= 0 && static_cast<size_t>(n) < size;
}

int UPDTOpenRegular(const char *path) { return UPDTOpenRegularAt(AT_FDCWD, path); }

int UPDTOpenRegularAt(int dirFd, const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK: a FIFO planted at the name must not hold the updater in
  // open(); it is refused right after.
  int fd = ::openat(dirFd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  // Only a regular file gets past this check. O_NONBLOCK is then cleared so that reads by the
  // child block normally, and anything else is closed with EINVAL.
  int fl = S_ISREG(st.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool UpdtCapture::Open() {
  // A second Open keeps the memfd that is already held.
  if (!fd_) fd_.reset(static_cast<int>(::syscall(SYS_memfd_create, "capture", MFD_CLOEXEC)));
  return static_cast<bool>(fd_);
}

std::string UpdtCapture::Take(size_t max) const {
  std::string out;
  char buf[4096];
  off_t at = 0;
  // pread from offset 0 ignores the shared offset the child's writes moved. With max 5000, the
  // first read keeps 4096 bytes and the second keeps at most 904.
  while (fd_ && out.size() < max) {
    ssize_t n = ::pread(fd_.get(), buf, sizeof(buf), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    out.append(buf, std::min(static_cast<size_t>(n), max - out.size()));
  }
  return out;
}

FILE *UPDTRunOutput(const char *const argv[]) {
  UpdtCapture capture;
  if (!capture.Open()) return nullptr;
  UpdtExecOptions opt;
  opt.stdoutFd = capture.Fd();
  opt.stderrFd = -1;
  // Only a program that never started gives null. A non-zero exit or a kill still yields the
  // stream.
  if (UPDTRun(argv, opt).kind == UpdtRunStatus::kNotStarted) return nullptr;
  // The FILE gets its own descriptor, since the capture's descriptor is closed at the end of its
  // scope.
  int fd = ::fcntl(capture.Fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  FILE *f = ::fdopen(fd, "r");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  std::rewind(f);  // the program's writes moved the shared offset to the end
  return f;
}

int UPDTRunCapture(const char *const argv[], int stdinFd, std::string *out, size_t max) {
  if (!out) return -1;
  out->clear();
  UpdtCapture capture;
  if (!capture.Open()) return -1;
  UpdtExecOptions opt;
  opt.stdinFd = stdinFd;
  opt.stdoutFd = capture.Fd();
  opt.stderrFd = -1;
  int rc = UPDTRunArgv(argv, opt);
  // Only a start failure is negative. A kill gives 128 + signal, and its output is still taken.
  if (rc < 0) return rc;
  *out = capture.Take(max);
  return rc;
}
