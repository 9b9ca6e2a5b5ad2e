#define KEST_UNIT "proc_popen"
#include "proc_internal.h"

#include <cstdio>
#include <memory>
#include <new>
#include <spawn.h>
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

// The same child as RunChild, started by posix_spawn: the caller's address
// space is shared until the exec instead of copied, which a fork of a process
// with the C++ library mapped pays for in page-table copies and faults. Only
// for a program that keeps the caller's credentials. Returns the pid, or -1
// when the program could not be started this way (RunChild then reports it as
// always: a stream that ends at once and an exit status of 127). Called with
// the pipe list locked.
pid_t SpawnChild(const char *path, const Mode &m, int child_end, char *const *argv) {
  posix_spawn_file_actions_t fa;
  if (::posix_spawn_file_actions_init(&fa) != 0) return -1;
  bool ok = true;
  auto put_on = [&](int target) { ok = ok && ::posix_spawn_file_actions_adddup2(&fa, child_end, target) == 0; };
  auto null_on = [&](int target) {
    ok = ok && ::posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_RDWR, 0) == 0;
  };
  if (m.read) {
    if (!m.stderr_only) put_on(1);
    if (m.stderr_only || m.both) put_on(2);
    null_on(0);
    if (m.stderr_only) null_on(1);
    if (!m.stderr_only && !m.both) null_on(2);
  } else {
    put_on(0);
    null_on(1);
    null_on(2);
  }
  for (vlibc::PipeNode *n = vlibc::g_pipe_head; n != nullptr; n = n->next) {
    if (n->fd > 2) ok = ok && ::posix_spawn_file_actions_addclose(&fa, n->fd) == 0;
  }
  pid_t pid = -1;
  if (ok && ::posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&fa);
  return pid;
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
    pid_t pid = m.as_owner ? -1 : SpawnChild(path, m, theirs.get(), const_cast<char *const *>(argv));
    if (pid < 0) pid = ::fork();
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
