#define KEST_UNIT "proc_popen"  // log unit: starts every log line of this file
#include "proc_internal.h"

#include <cstdio>
#include <memory>
#include <new>
#include <unistd.h>

namespace vlibc {
SpinLock g_pipe_lock;
PipeNode *g_pipe_head = nullptr;
}  // namespace vlibc

namespace {

struct Mode {
  bool read = false;
  bool keep_cloexec = false;
  bool as_owner = false;
  bool stderr_only = false;
  bool both = false;
};

bool ParseMode(const char *mode, Mode *m) {
  int rw = 0;
  for (const char *c = mode; *c; ++c) {
    switch (*c) {
      case 'r': m->read = true; ++rw; break;
      case 'w': ++rw; break;
      case 'e': m->keep_cloexec = true; break;
      case 'p': m->as_owner = true; break;
      case 'E': m->stderr_only = true; break;
      case 'B': m->both = true; break;
      default: return false;
    }
  }
  return rw == 1;
}

void ClearCloexec(int fd) {
  int fl = ::fcntl(fd, F_GETFD);
  if (fl < 0 || ::fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC) < 0) VLIBC_LOG(LOG_ERR, "fcntl failed, %m");
}

void PutOn(int fd, int target) {
  if (fd == target)
    ClearCloexec(fd);
  else
    ::dup2(fd, target);
}

[[noreturn]] void RunChild(const char *path, const Mode &m, int child_end, char *const *argv) {
  if (m.read) {
    if (!m.stderr_only) PutOn(child_end, 1);
    if (m.stderr_only || m.both) PutOn(child_end, 2);
  } else {
    PutOn(child_end, 0);
  }
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    if (!m.read) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    } else {
      ::dup2(null, 0);
      if (m.stderr_only) ::dup2(null, 1);
      if (!m.stderr_only && !m.both) ::dup2(null, 2);
    }
    if (null > 2) ::close(null);
  }
  // Other pipe streams of the caller must not stay open in this program.
  for (vlibc::PipeNode *n = vlibc::g_pipe_head; n != nullptr; n = n->next) {
    if (n->fd > 2) ::close(n->fd);
  }
  if (m.as_owner && !ResetCredentialsByExecutable(path, true)) ::_exit(127);
  ::execv(path, argv);
  ::_exit(127);
}

}  // namespace

extern "C" VLIBC_API FILE *VLIBCPopenv(const char *path, const char *mode, const char *const argv[]) {
  try {
    Mode m;
    if (path == nullptr || mode == nullptr || argv == nullptr || !ParseMode(mode, &m)) {
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return nullptr;
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      VLIBC_RAISE(VLIBC_ERR_SYSCALL);
      return nullptr;
    }
    vlibc::UniqueFd rd(p[0]), wr(p[1]);
    vlibc::UniqueFd &mine = m.read ? rd : wr;
    vlibc::UniqueFd &theirs = m.read ? wr : rd;
    std::unique_ptr<vlibc::PipeNode> node(new (std::nothrow) vlibc::PipeNode);
    if (!node) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      return nullptr;
    }

    vlibc::g_pipe_lock.lock();
    pid_t pid = ::fork();
    if (pid == 0) {
      vlibc::g_pipe_lock.unlock();
      RunChild(path, m, theirs.get(), const_cast<char *const *>(argv));
    }
    node->pid = pid;
    vlibc::g_pipe_lock.unlock();

    theirs.reset();
    if (pid < 0) {
      VLIBC_RAISE(VLIBC_ERR_FORK);
      return nullptr;
    }
    if (!m.keep_cloexec) ClearCloexec(mine.get());
    FILE *f = ::fdopen(mine.get(), m.read ? "r" : "w");
    if (f == nullptr) {
      VLIBC_RAISE(VLIBC_ERR_OPEN);
      mine.reset();
      // Nobody could ever reap the program: end it here.
      ::kill(pid, SIGKILL);
      int status;
      vlibc::WaitChild(pid, &status);
      return nullptr;
    }
    node->fd = mine.release();
    node->stream = f;
    vlibc::g_pipe_lock.lock();
    node->next = vlibc::g_pipe_head;
    vlibc::g_pipe_head = node.release();
    vlibc::g_pipe_lock.unlock();
    return f;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
}
