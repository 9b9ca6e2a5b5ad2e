// Running platform programs from the updater: argument vectors only, never a
// shell. Redirections are file descriptors opened by the caller, and the
// command text that the log shows is rendered separately by the caller.
#ifndef UPDT_EXEC_H
#define UPDT_EXEC_H

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <string>

// Child set-up choices (the subset of the library's fork flags the updater
// needs).
struct UpdtExecOptions {
  int stdinFd = -1;       // -1: /dev/null
  int stdoutFd = -2;      // -2: inherit, -1: /dev/null, else this descriptor
  int stderrFd = -2;      // same meaning
  bool cleanEnv = false;  // environment reduced to PATH
  bool chdirRoot = false; // working directory "/"
  bool newSession = false;
};

// Starts argv[0] with argv (NULL-terminated) and waits for it.
// Result: the exit status 0-255; -1 when it could not be started; 128 + N
// when it was ended by signal N (never 0 for a killed program).
int UPDTRunArgv(const char *const argv[], const UpdtExecOptions &opt);

// Starts argv[0] without waiting. Result: the child's pid, or -1.
pid_t UPDTSpawnArgv(const char *const argv[], const UpdtExecOptions &opt);

// The updater's command runner. text is the command as it is logged (the
// shell form, redirections included); argv is what actually runs; stdoutFd
// (or -2) receives the program's standard output, stdinFd (or -1: /dev/null)
// is its standard input. 0 when the program exited with 0; -1 otherwise,
// logged as
// "updater_util:N UPDTExecute(N): failed to execute cmd=[text], ret = R".
int UPDTExecute(const char *text, const char *const argv[], int stdoutFd = -2, int stdinFd = -1);

// Opens path for reading only when it is a regular file, checked on the open
// descriptor: a symbolic link is not followed and a FIFO or device is
// refused without waiting on it. For files handed to a child as its input.
// The descriptor (close-on-exec), or -1 with errno (ELOOP, EINVAL, ...).
int UPDTOpenRegular(const char *path);

// Runs argv with stdinFd as its standard input (-1: /dev/null) and keeps up
// to max bytes of its standard output in *out (standard error is dropped).
// The result as UPDTRunArgv.
int UPDTRunCapture(const char *const argv[], int stdinFd, std::string *out, size_t max);

// snprintf into a fixed buffer that refuses to cut: false when the result
// did not fit (the buffer then holds the cut text, for logging only).
bool UPDTFormat(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#endif
