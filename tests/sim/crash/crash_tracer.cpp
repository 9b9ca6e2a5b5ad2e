// crash_tracer: runs a program under ptrace, follows its whole process tree
// and lists every system call that changes a file system; on request it
// kills the whole tree at one of those calls, before the call takes effect.
//
//   crash_tracer [--list FILE] [--kill KEY | --fail KEY --errno N] [--cut FILE]
//                [--hold PATTERN --hold-file FILE] [--skip-sleep]
//                [--argv0 NAME] -- PROGRAM [ARG]...
//
// Only the interesting calls stop the tracees (a seccomp filter returns
// SECCOMP_RET_TRACE for them), so the traced run keeps its speed.
//
// Each listed call is one line of FILE, written as it happens:
//   INDEX <TAB> CALL <TAB> PATH <TAB> PATH2 <TAB> OCCURRENCE <TAB> PID <TAB> COMM
// CALL is the system call's name; PATH (and PATH2 for rename, link and
// mount) absolute, with a random six-character suffix of a temporary name
// written as "XXXXXX". OCCURRENCE counts the calls with the same CALL, PATH
// and PATH2, so "CALL|PATH|PATH2|OCCURRENCE" (the KEY) names one call in a
// way that does not depend on how concurrent processes interleave.
//
// --kill KEY: at that call every traced process gets SIGKILL (the call is not
// made); FILE then ends with "#killed <TAB> INDEX <TAB> KEY" and the exit
// status is 137. Otherwise the exit status is the program's own (128 + signal
// when a signal ended it).
// --cut FILE (with --kill): at that call nothing is killed: every traced
// process is stopped where it is, "KESTCUT" is written to FILE (a console
// that the host of a virtual machine watches before it pulls the power) and
// the tracer waits for the end of the world.
// --fail KEY --errno N: that one call fails with N as a failing disk would
// make it fail, and the tree runs on. At the call's entry it is replaced by
// an invalid one (number -1, which the kernel skips without touching the
// file system); at its exit its result is set to -N. FILE then holds
// "#failed <TAB> INDEX <TAB> KEY <TAB> N" after the call's line.
// --hold PATTERN --hold-file FILE: at the first call whose key matches the
// shell pattern (fnmatch) the calling process is held
// (the call not yet made): FILE is created, and the call goes on once
// something else has removed FILE. A test acts at a known point that way.
// --skip-sleep: sleeps of one second or more return at once (the call is
// skipped with result 0), so pauses that only wait for hardware cost nothing.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

enum Kind { kPath, kPath2, kFd, kFdOut, kOpen, kOpenAt, kMount, kUmount, kNone, kSleep, kNanoSleep };

struct Call {
  long nr;
  const char *name;
  Kind kind;
  int arg;  // index of the (first) path or descriptor argument; dirfd for *at calls is arg - 1
};

// x86-64 system calls that change a file system (and the sleeps).
const Call kCalls[] = {
    {SYS_write, "write", kFd, 0},
    {SYS_pwrite64, "pwrite64", kFd, 0},
    {SYS_writev, "writev", kFd, 0},
    {SYS_pwritev, "pwritev", kFd, 0},
    {SYS_pwritev2, "pwritev2", kFd, 0},
    {SYS_copy_file_range, "copy_file_range", kFdOut, 2},
    {SYS_sendfile, "sendfile", kFd, 0},
    {SYS_open, "open", kOpen, 0},
    {SYS_openat, "openat", kOpenAt, 1},
    {SYS_creat, "creat", kPath, 0},
    {SYS_rename, "rename", kPath2, 0},
    {SYS_renameat, "renameat", kPath2, 1},
    {SYS_renameat2, "renameat2", kPath2, 1},
    {SYS_link, "link", kPath2, 0},
    {SYS_linkat, "linkat", kPath2, 1},
    {SYS_symlink, "symlink", kPath, 1},
    {SYS_symlinkat, "symlinkat", kPath, 2},
    {SYS_unlink, "unlink", kPath, 0},
    {SYS_unlinkat, "unlinkat", kPath, 1},
    {SYS_rmdir, "rmdir", kPath, 0},
    {SYS_mkdir, "mkdir", kPath, 0},
    {SYS_mkdirat, "mkdirat", kPath, 1},
    {SYS_mknod, "mknod", kPath, 0},
    {SYS_mknodat, "mknodat", kPath, 1},
    {SYS_truncate, "truncate", kPath, 0},
    {SYS_ftruncate, "ftruncate", kFd, 0},
    {SYS_fallocate, "fallocate", kFd, 0},
    {SYS_chmod, "chmod", kPath, 0},
    {SYS_fchmod, "fchmod", kFd, 0},
    {SYS_fchmodat, "fchmodat", kPath, 1},
    {SYS_chown, "chown", kPath, 0},
    {SYS_lchown, "lchown", kPath, 0},
    {SYS_fchown, "fchown", kFd, 0},
    {SYS_fchownat, "fchownat", kPath, 1},
    {SYS_utimensat, "utimensat", kPath, 1},
    {SYS_setxattr, "setxattr", kPath, 0},
    {SYS_lsetxattr, "lsetxattr", kPath, 0},
    {SYS_fsetxattr, "fsetxattr", kFd, 0},
    {SYS_fsync, "fsync", kFd, 0},
    {SYS_fdatasync, "fdatasync", kFd, 0},
    {SYS_sync_file_range, "sync_file_range", kFd, 0},
    {SYS_syncfs, "syncfs", kFd, 0},
    {SYS_sync, "sync", kNone, 0},
    {SYS_mount, "mount", kMount, 0},
    {SYS_umount2, "umount2", kUmount, 0},
    {SYS_nanosleep, "nanosleep", kNanoSleep, 0},
    {SYS_clock_nanosleep, "clock_nanosleep", kSleep, 2},
};

const Call *FindCall(long nr) {
  for (const Call &c : kCalls)
    if (c.nr == nr) return &c;
  return nullptr;
}

std::string ReadLink(const std::string &p) {
  char buf[4096];
  ssize_t n = readlink(p.c_str(), buf, sizeof(buf) - 1);
  if (n < 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

// A NUL-terminated string of the tracee.
std::string ReadString(pid_t pid, unsigned long addr) {
  std::string out;
  if (addr == 0) return out;
  char buf[256];
  while (out.size() < 8192) {
    struct iovec local = {buf, sizeof(buf)};
    // Never cross a page boundary in one read: the next page may be unmapped.
    size_t room = 4096 - (addr % 4096);
    if (room < sizeof(buf)) local.iov_len = room;
    struct iovec remote = {reinterpret_cast<void *>(addr), local.iov_len};
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    size_t len = strnlen(buf, static_cast<size_t>(n));
    out.append(buf, len);
    if (len < static_cast<size_t>(n)) break;
    addr += static_cast<unsigned long>(n);
  }
  return out;
}

bool ReadMem(pid_t pid, unsigned long addr, void *dst, size_t len) {
  struct iovec local = {dst, len};
  struct iovec remote = {reinterpret_cast<void *>(addr), len};
  return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(len);
}

std::string FdPath(pid_t pid, long fd) {
  return ReadLink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

bool FdIsRegular(pid_t pid, long fd) {
  struct stat st;
  std::string p = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Absolute form of a path argument relative to dirfd (AT_FDCWD: the cwd).
std::string Absolute(pid_t pid, long dirfd, const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  std::string base = dirfd == AT_FDCWD ? ReadLink("/proc/" + std::to_string(pid) + "/cwd") : FdPath(pid, dirfd);
  if (base.empty()) return path;
  if (base.back() != '/') base += '/';
  std::string rel = path;
  while (rel.compare(0, 2, "./") == 0) rel.erase(0, 2);
  if (rel == ".") rel.clear();
  return base + rel;
}

// "name.Ab3xYz" (a mkstemp suffix) becomes "name.XXXXXX", and a file without
// a name yet (O_TMPFILE, shown as "DIR/#INODE (deleted)") "DIR/#tmpfile".
std::string Normalize(std::string p) {
  size_t slash = p.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  static const std::string kDeleted = " (deleted)";
  if (p.size() > start + kDeleted.size() + 1 && p[start] == '#' &&
      p.compare(p.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    bool digits = true;
    for (size_t i = start + 1; i < p.size() - kDeleted.size(); ++i)
      if (!isdigit(static_cast<unsigned char>(p[i]))) digits = false;
    if (digits) return p.substr(0, start) + "#tmpfile";
  }
  size_t dot = p.rfind('.');
  if (dot == std::string::npos || dot < start || p.size() - dot - 1 != 6) return p;
  // Any six letters or digits: a random suffix may well be all lower case,
  // and the same rule on every run keeps the keys stable.
  bool alnum = dot > start;
  for (size_t i = dot + 1; i < p.size(); ++i)
    if (!isalnum(static_cast<unsigned char>(p[i]))) alnum = false;
  if (alnum) p.replace(dot + 1, 6, "XXXXXX");
  return p;
}

std::string Comm(pid_t pid) {
  FILE *f = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
  if (!f) return "";
  char buf[64] = "";
  if (!fgets(buf, sizeof(buf), f)) buf[0] = '\0';
  fclose(f);
  std::string s(buf);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string Sanitize(std::string s) {
  for (char &c : s)
    if (c == '\t' || c == '\n') c = ' ';
  return s;
}

int InstallFilter() {
  std::vector<struct sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  const size_t n = sizeof(kCalls) / sizeof(kCalls[0]);
  for (size_t i = 0; i < n; ++i) {
    // Equal: jump to the TRACE return after the remaining comparisons.
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(kCalls[i].nr),
                         static_cast<__u8>(n - i), 0));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  struct sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
}

struct Tracer {
  FILE *list = nullptr;
  std::string killKey;
  std::string failKey;
  int failErrno = 0;
  bool failed = false;
  std::set<pid_t> failing;  // tracees whose failed call has yet to exit
  bool skipSleep = false;
  std::string cutFile;
  std::string holdKey, holdFile;
  bool held = false;
  std::set<pid_t> live;
  std::set<pid_t> seen;  // tracees whose first stop has been taken
  std::map<std::string, int> occurrences;
  long index = 0;
  bool killed = false;

  // Freezes the tree at this call and tells the host; never returns.
  [[noreturn]] void Cut() {
    for (pid_t p : live) kill(p, SIGSTOP);
    if (list) fflush(list);
    int fd = open(cutFile.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    for (;;) {
      if (fd >= 0 && write(fd, "\nKESTCUT\n", 9) < 0) {
      }
      sleep(1);
    }
  }

  void KillAll() {
    for (pid_t p : live) kill(p, SIGKILL);
  }

  // A seccomp stop: list the call, kill, fail or let it run. true when the
  // tracee is to stop again at the call's exit.
  bool OnCall(pid_t pid) {
    struct user_regs_struct r;
    if (ptrace(PTRACE_GETREGS, pid, 0, &r) != 0) return false;
    const Call *c = FindCall(static_cast<long>(r.orig_rax));
    if (!c) return false;
    unsigned long a[6] = {r.rdi, r.rsi, r.rdx, r.r10, r.r8, r.r9};
    std::string path, path2;
    switch (c->kind) {
      case kNanoSleep:
      case kSleep: {
        if (!skipSleep) return false;
        struct timespec ts = {0, 0};
        if (!ReadMem(pid, a[c->arg], &ts, sizeof(ts)) || ts.tv_sec < 1) return false;
        if (c->kind == kSleep && (a[1] & 1 /* TIMER_ABSTIME */)) return false;
        r.orig_rax = static_cast<unsigned long long>(-1);
        r.rax = 0;
        ptrace(PTRACE_SETREGS, pid, 0, &r);
        return false;
      }
      case kFd:
      case kFdOut: {
        long fd = static_cast<long>(a[c->arg]);
        bool isWrite = c->nr == SYS_write || c->nr == SYS_pwrite64 || c->nr == SYS_writev ||
                       c->nr == SYS_pwritev || c->nr == SYS_pwritev2 || c->nr == SYS_copy_file_range ||
                       c->nr == SYS_sendfile || c->nr == SYS_ftruncate || c->nr == SYS_fallocate;
        // Writes count only on regular files (not pipes, sockets, terminals).
        if (isWrite && !FdIsRegular(pid, fd)) return false;
        path = FdPath(pid, fd);
        if (path.empty()) return false;
        break;
      }
      case kOpen:
      case kOpenAt: {
        unsigned long flags = c->kind == kOpen ? a[1] : a[2];
        if (!(flags & (O_CREAT | O_TRUNC))) return false;
        long dirfd = c->kind == kOpen ? AT_FDCWD : static_cast<long>(static_cast<int>(a[0]));
        path = Absolute(pid, dirfd, ReadString(pid, a[c->arg]));
        break;
      }
      case kPath: {
        long dirfd = AT_FDCWD;
        if (c->nr == SYS_unlinkat || c->nr == SYS_mkdirat || c->nr == SYS_mknodat || c->nr == SYS_fchmodat ||
            c->nr == SYS_fchownat || c->nr == SYS_utimensat || c->nr == SYS_symlinkat)
          dirfd = static_cast<int>(a[c->arg - 1]);
        if (c->nr == SYS_utimensat && a[1] == 0) {
          path = FdPath(pid, static_cast<int>(a[0]));
        } else {
          path = Absolute(pid, dirfd, ReadString(pid, a[c->arg]));
        }
        break;
      }
      case kPath2: {
        if (c->nr == SYS_rename || c->nr == SYS_link) {
          path = Absolute(pid, AT_FDCWD, ReadString(pid, a[0]));
          path2 = Absolute(pid, AT_FDCWD, ReadString(pid, a[1]));
        } else {
          path = Absolute(pid, static_cast<int>(a[0]), ReadString(pid, a[1]));
          path2 = Absolute(pid, static_cast<int>(a[2]), ReadString(pid, a[3]));
        }
        break;
      }
      case kMount:
        path = ReadString(pid, a[1]);
        path2 = ReadString(pid, a[0]);
        break;
      case kUmount:
        path = ReadString(pid, a[0]);
        break;
      case kNone:
        break;
    }
    path = Sanitize(Normalize(path));
    path2 = Sanitize(Normalize(path2));
    std::string key = std::string(c->name) + "|" + path + "|" + path2;
    int occ = ++occurrences[key];
    key += "|" + std::to_string(occ);
    ++index;
    if (list) {
      fprintf(list, "%ld\t%s\t%s\t%s\t%d\t%d\t%s\n", index, c->name, path.c_str(), path2.c_str(), occ, pid,
              Sanitize(Comm(pid)).c_str());
    }
    if (!killKey.empty() && key == killKey && !killed) {
      killed = true;
      if (list) fprintf(list, "#killed\t%ld\t%s\n", index, key.c_str());
      if (!cutFile.empty()) Cut();
      KillAll();
    }
    bool stopAtExit = false;
    if (!failKey.empty() && key == failKey && !failed) {
      failed = true;
      if (list) fprintf(list, "#failed\t%ld\t%s\t%d\n", index, key.c_str(), failErrno);
      // The kernel skips call number -1 and leaves the result register as
      // set here; it is set again at the exit stop all the same.
      r.orig_rax = static_cast<unsigned long long>(-1);
      r.rax = static_cast<unsigned long long>(-static_cast<long long>(failErrno));
      ptrace(PTRACE_SETREGS, pid, 0, &r);
      failing.insert(pid);
      stopAtExit = true;
    }
    if (list) fflush(list);
    if (!holdKey.empty() && !held && !holdFile.empty() && fnmatch(holdKey.c_str(), key.c_str(), 0) == 0) {
      held = true;
      int fd = open(holdFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        close(fd);
        struct stat st;
        while (stat(holdFile.c_str(), &st) == 0) usleep(10000);
      }
    }
    return stopAtExit;
  }

  // The exit stop of a failed call: its result is the chosen error.
  void OnFailedExit(pid_t pid) {
    struct user_regs_struct r;
    if (ptrace(PTRACE_GETREGS, pid, 0, &r) != 0) return;
    r.rax = static_cast<unsigned long long>(-static_cast<long long>(failErrno));
    ptrace(PTRACE_SETREGS, pid, 0, &r);
  }

  int Run(char **argv, const char *argv0) {
    pid_t child = fork();
    if (child < 0) return 125;
    if (child == 0) {
      ptrace(PTRACE_TRACEME, 0, 0, 0);
      raise(SIGSTOP);
      if (InstallFilter() != 0) _exit(126);
      const char *file = argv[0];
      if (argv0) argv[0] = const_cast<char *>(argv0);
      execv(file, argv);
      _exit(127);
    }
    int st;
    if (waitpid(child, &st, 0) != child || !WIFSTOPPED(st)) return 125;
    ptrace(PTRACE_SETOPTIONS, child, 0,
           PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
               PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD);
    live.insert(child);
    seen.insert(child);
    ptrace(PTRACE_CONT, child, 0, 0);
    int result = 125;
    while (!live.empty()) {
      pid_t pid = waitpid(-1, &st, __WALL);
      if (pid < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (WIFEXITED(st) || WIFSIGNALED(st)) {
        live.erase(pid);
        if (pid == child) result = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        continue;
      }
      if (!WIFSTOPPED(st)) continue;
      if (!live.count(pid)) live.insert(pid);  // a new tracee may stop before its parent's event
      int sig = WSTOPSIG(st);
      int event = st >> 16;
      int deliver = 0;
      bool toExit = false;
      if (sig == (SIGTRAP | 0x80)) {
        // A syscall stop: only the failed call's exit asks for one.
        if (failing.erase(pid)) OnFailedExit(pid);
      } else if (sig == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
        toExit = OnCall(pid);
      } else if (sig == SIGTRAP && event != 0) {
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
          unsigned long np = 0;
          if (ptrace(PTRACE_GETEVENTMSG, pid, 0, &np) == 0) live.insert(static_cast<pid_t>(np));
        }
      } else if (sig == SIGSTOP && !seen.count(pid)) {
        seen.insert(pid);  // the automatic stop of a new tracee
      } else {
        seen.insert(pid);
        deliver = sig;
      }
      if (killed) {
        kill(pid, SIGKILL);  // a tracee that appeared while the tree was killed
      }
      ptrace(toExit ? PTRACE_SYSCALL : PTRACE_CONT, pid, 0, deliver);
    }
    if (killed) return 137;
    return result;
  }
};

}  // namespace

int main(int argc, char **argv) {
  Tracer t;
  const char *listPath = nullptr;
  const char *argv0 = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--list" && i + 1 < argc) {
      listPath = argv[++i];
    } else if (a == "--kill" && i + 1 < argc) {
      t.killKey = argv[++i];
    } else if (a == "--fail" && i + 1 < argc) {
      t.failKey = argv[++i];
    } else if (a == "--errno" && i + 1 < argc) {
      t.failErrno = std::atoi(argv[++i]);
    } else if (a == "--argv0" && i + 1 < argc) {
      argv0 = argv[++i];
    } else if (a == "--cut" && i + 1 < argc) {
      t.cutFile = argv[++i];
    } else if (a == "--hold" && i + 1 < argc) {
      t.holdKey = argv[++i];
    } else if (a == "--hold-file" && i + 1 < argc) {
      t.holdFile = argv[++i];
    } else if (a == "--skip-sleep") {
      t.skipSleep = true;
    } else {
      fprintf(stderr, "crash_tracer: unknown option %s\n", argv[i]);
      return 125;
    }
  }
  if (!t.failKey.empty() && (t.failErrno <= 0 || t.failErrno > 4095 || !t.killKey.empty())) {
    fprintf(stderr, "crash_tracer: --fail needs --errno N (1..4095) and no --kill\n");
    return 125;
  }
  if (i >= argc) {
    fprintf(stderr,
            "usage: crash_tracer [--list FILE] [--kill KEY | --fail KEY --errno N] [--cut FILE] "
            "[--hold PATTERN --hold-file FILE] [--skip-sleep] "
            "[--argv0 NAME] -- PROGRAM...\n");
    return 125;
  }
  if (listPath) {
    int fd = open(listPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !(t.list = fdopen(fd, "w"))) {
      perror("crash_tracer: list");
      return 125;
    }
  }
  int rc = t.Run(argv + i, argv0);
  if (t.list) fclose(t.list);
  return rc;
}
