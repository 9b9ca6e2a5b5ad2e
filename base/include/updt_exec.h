// The updater's one program runner: argument vectors only, never a shell.
// Standard output may go to a file (truncated or appended, never reached
// through a symbolic link) or a caller's descriptor; the command text that a
// log line shows is rendered from the same vector and redirection.
#ifndef UPDT_EXEC_H
#define UPDT_EXEC_H

#include <signal.h>
#include <sys/types.h>

#include <kestcore/unique_fd.hpp>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

// Child set-up.
struct UpdtExecOptions {
  int stdinFd = -1;       // -1: /dev/null
  int stdoutFd = -2;      // -2: inherit, -1: /dev/null, else this descriptor
  int stderrFd = -2;      // same meaning
  // Standard output into this file instead (created 0666 & ~umask, opened
  // with O_NOFOLLOW): truncated, or appended to with appendOut.
  const char *stdoutPath = nullptr;
  bool appendOut = false;
  const char *workDir = nullptr;  // working directory of the program
  bool cleanEnv = false;  // environment reduced to PATH
  bool chdirRoot = false; // working directory "/" (workDir wins)
  bool newSession = false;
  // Further set-up by the core's fork (VLIBC_FORK_* of <kestcore/proc.h>),
  // applied before the redirections above.
  unsigned int coreFlags = 0;
  // Largest file the program may write, in bytes (RLIMIT_FSIZE); 0: no
  // limit. A write beyond it fails and the program gets SIGXFSZ.
  unsigned long long fileSizeLimit = 0;
};

// How a program ended: exited with a status, killed by a signal, or never
// started (errno in error). Only "exited with 0" is a success.
struct UpdtRunStatus {
  enum Kind { kExited, kKilled, kNotStarted };
  Kind kind = kNotStarted;
  int code = 0;    // exit status (kExited)
  int signal = 0;  // signal number (kKilled)
  int error = 0;   // errno of the failed start (kNotStarted)
  bool Ok() const { return kind == kExited && code == 0; }
  // One number for callers that pass it on: the exit status, 128 + signal,
  // or -1 when the program did not start.
  int Number() const { return kind == kExited ? code : (kind == kKilled ? 128 + signal : -1); }
};

// Runs argv[0] (an absolute path) with argv (NULL-terminated) and waits for
// it. The wait does not depend on the SIGCHLD disposition that the updater
// inherited.
UpdtRunStatus UPDTRun(const char *const argv[], const UpdtExecOptions &opt = UpdtExecOptions());

// Starts argv[0] without waiting: the child's pid, or -1 (errno set) when it
// could not be started (*redirectFailed then tells whether the output file
// could not be opened). Reap it with UPDTRunWait.
pid_t UPDTSpawnArgv(const char *const argv[], const UpdtExecOptions &opt, bool *redirectFailed = nullptr);

// Waits for a child started by UPDTSpawnArgv.
UpdtRunStatus UPDTRunWait(pid_t pid);

// The command as a log line shows it: the words of argv separated by one
// blank (an end-of-options word "--" left out), then " > path" or " >> path"
// for a redirection to a file.
std::string UPDTRunText(const char *const argv[], const UpdtExecOptions &opt = UpdtExecOptions());

// UPDTRun(argv, opt).Number().
int UPDTRunArgv(const char *const argv[], const UpdtExecOptions &opt);

// Runs {path, the arguments up to NULL} with the core's child set-up flags
// (VLIBC_FORK_DEFAULT ...) and answers as the core's runners do: the exit
// status 0-255, 255 when the program could not be executed, -1 when it could
// not be started or was killed by a signal.
int UPDTRunl(const char *path, unsigned int flags, ...);

// UPDTRunl(path, VLIBC_FORK_DEFAULT, a1, a2, a3, a4, NULL): up to four
// arguments, ending at the first null one.
int UPDTRunSimple(const char *path, const char *a1, const char *a2, const char *a3, const char *a4);

// Runs argv with options opt; 0 when it exited with 0; -1 otherwise, logged
// as "updater_util:N UPDTExecute(N): failed to execute cmd=[text], ret = R"
// with the text rendered by UPDTRunText and R the status number.
int UPDTExecute(const char *const argv[], const UpdtExecOptions &opt = UpdtExecOptions());

// Opens path for reading only when it is a regular file, checked on the open
// descriptor: a symbolic link is not followed and a FIFO or device is
// refused without waiting on it. For files handed to a child as its input.
// The descriptor (close-on-exec), or -1 with errno (ELOOP, EINVAL, ...).
int UPDTOpenRegular(const char *path);

// UPDTOpenRegular for name in the directory dirFd (AT_FDCWD: the current
// directory).
int UPDTOpenRegularAt(int dirFd, const char *name);

// Runs argv with stdinFd as its standard input (-1: /dev/null) and keeps up
// to max bytes of its standard output in *out (standard error is dropped).
// The result as UPDTRunArgv.
int UPDTRunCapture(const char *const argv[], int stdinFd, std::string *out, size_t max);

// Runs argv to its end with standard input and error on /dev/null and
// returns a stream over what it wrote to standard output (kept in an
// anonymous file), whatever its exit status; null when it could not be
// started. Close it with fclose.
FILE *UPDTRunOutput(const char *const argv[]);

// The output of a program started with UPDTSpawnArgv, kept in an anonymous
// file (never a name under /tmp): Open(), hand Fd() to the program as its
// standard output, and once it has ended Take() what it wrote.
class UpdtCapture {
 public:
  bool Open();
  int Fd() const { return fd_.get(); }
  // Up to max bytes of what the program wrote.
  std::string Take(size_t max) const;

 private:
  vlibc::UniqueFd fd_;
};

// While it lives, children of this process are reaped by their waiter even
// when the updater was started with SIGCHLD ignored (or SA_NOCLDWAIT).
class UpdtChildWaitScope {
 public:
  UpdtChildWaitScope();
  ~UpdtChildWaitScope();
  UpdtChildWaitScope(const UpdtChildWaitScope &) = delete;
  UpdtChildWaitScope &operator=(const UpdtChildWaitScope &) = delete;

 private:
  struct sigaction saved_;
  bool changed_ = false;
};

// snprintf into a fixed buffer that refuses to cut: false when the result
// did not fit (the buffer then holds the cut text, for logging only).
bool UPDTFormat(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#endif
