/* Process execution: fork with child set-up flags, program runners, the pipe
 * opener and closer, retrying I/O wrappers and pid-file helpers.
 *
 * Programs are named by absolute path and get their arguments as separate
 * strings; nothing goes through a shell. */
#ifndef KESTCORE_PROC_H
#define KESTCORE_PROC_H

#include <kestcore/export.h>

#include <stdbool.h>
#include <stdio.h>
#include <sys/types.h>

VLIBC_EXTERN_C_BEGIN

/* Child set-up flags of VLIBCProcFork, applied in the child in this order:
 * priority, environment, lock table, standard streams, descriptors, detach,
 * session, working directory. */
#define VLIBC_FORK_NULL_STDIO      0x01u  /* stdin, stdout, stderr on /dev/null */
#define VLIBC_FORK_RELEASE_LOCKS   0x02u  /* empty the inherited file-lock table (no unlock) */
#define VLIBC_FORK_CLOSE_FDS       0x04u  /* close descriptors 3 .. open-files limit - 1 (implies 0x02) */
#define VLIBC_FORK_CLEAN_ENV       0x08u  /* clear the environment, keep only PATH */
#define VLIBC_FORK_CHDIR_ROOT      0x10u  /* working directory "/" */
#define VLIBC_FORK_SETSID          0x20u  /* new session */
#define VLIBC_FORK_DETACH          0x40u  /* double fork: run in a grandchild */
#define VLIBC_FORK_RESET_PRIORITY  0x80u  /* nice value 0 */
#define VLIBC_EXEC_AS_OWNER        0x100u /* VLIBCExecl only: run as the executable's owner */

/* The usual set: null stdio, lock release, clean environment, chdir "/", new
 * session, priority reset. */
#define VLIBC_FORK_DEFAULT         0xBBu

/* fork() with the child set-up flags. Flushes every output stream first.
 * Returns the child's pid in the parent and 0 in the child; -1 with
 * VLIBC_ERR_FORK when fork fails. With VLIBC_FORK_DETACH the parent waits for
 * the intermediate child and gets 1 (started) or -1, and 0 is returned in the
 * grandchild, which is not the caller's child. */
VLIBC_API pid_t VLIBCProcFork(unsigned int flags);

/* Runs path with the arguments that follow (const char *, ended by NULL; path
 * is argv[0]) in a child set up by flags, and waits for it.
 * Returns the exit code 0-255 (255 also when the program could not be
 * executed or, with VLIBC_EXEC_AS_OWNER, the credential switch failed);
 * 0 when the child was reaped elsewhere (SIGCHLD ignored) and ran;
 * -1 with VLIBC_ERR_EXEC when fork failed, the child died by a signal or could
 * not be waited for; -1 with VLIBC_ERR_BAD_PARAMETER for a null path.
 * A SIGCHLD action with SA_NOCLDWAIT is lifted for the duration of the call. */
VLIBC_API int VLIBCExecl(const char *path, unsigned int flags, ...);

/* VLIBCExecl(path, VLIBC_FORK_DEFAULT, a1, a2, a3, a4, NULL): up to four
 * arguments, ending at the first null one. */
VLIBC_API int VLIBCExecSimple(const char *path, const char *a1, const char *a2, const char *a3,
                              const char *a4);

/* Runs path with argv (argv[0] included, NULL-terminated) and the current
 * environment, standard streams on /dev/null.
 * wait != 0: waits and returns the exit code 0-255, or -1 when it could not be
 * started, could not be executed, died by a signal or could not be waited for.
 * wait == 0: starts it detached (not the caller's child) and returns 0 once it
 * runs, -1 when it could not be started or executed.
 * Records nothing in the error state. */
VLIBC_API int VLIBCExecv(const char *path, const char *const argv[], int wait);

/* fork() with the child's stdin, stdout and stderr on /dev/null. Returns as
 * fork; -1 on failure (logged, no error code). */
VLIBC_API pid_t VLIBCProcForkCloseIO(void);

/* Starts path with argv (argv[0] included, NULL-terminated) connected to the
 * returned stream. mode: exactly one of "r" (read its output) or "w" (feed
 * its input), plus any of
 *   "e"  keep close-on-exec on the caller's end,
 *   "p"  run as the executable's owner,
 *   "E"  the pipe carries the program's stderr instead of its stdout ("r"),
 *   "B"  the pipe carries both stdout and stderr ("r").
 * The other output streams of the program go to /dev/null ("r": stdin and
 * whatever the pipe does not carry; "w": stdout and stderr).
 * Returns the stream, or NULL with VLIBC_ERR_BAD_PARAMETER (missing argument,
 * bad mode), VLIBC_ERR_SYSCALL (pipe), VLIBC_ERR_NO_MEMORY, VLIBC_ERR_FORK or
 * VLIBC_ERR_OPEN. A program that cannot be executed ends with exit code 127.
 * Close the stream only with VLIBCPclose. */
VLIBC_API FILE *VLIBCPopenv(const char *path, const char *mode, const char *const argv[]);

/* VLIBCPopenv with the vector {path, arguments up to NULL, NULL}. */
VLIBC_API FILE *VLIBCPopenl(const char *path, const char *mode, ...);

/* Closes a stream of the pipe opener and reaps its program. Returns the raw
 * wait status (WIFEXITED/WEXITSTATUS), 0 when the child was reaped elsewhere,
 * -1 with VLIBC_ERR_BAD_PARAMETER (NULL) or VLIBC_ERR_PCLOSE (not a stream of
 * the pipe opener, which is then left open; or the wait failed). */
VLIBC_API int VLIBCPclose(FILE *stream);

/* fgets retried (at most 3 calls) while interrupted by a signal; errno is
 * left as it was at entry. NULL with VLIBC_ERR_BAD_PARAMETER for size <= 0 or
 * a null buffer or stream. */
VLIBC_API char *VLIBCFgets(char *buf, int size, FILE *stream);

/* write retried (at most 3 calls) while interrupted by a signal; errno is
 * left as it was at entry. -1 with VLIBC_ERR_BAD_PARAMETER for a null buffer,
 * length 0 or a negative descriptor. */
VLIBC_API ssize_t VLIBCWrite(int fd, const void *buf, size_t len);

/* Process id stored in a pid file ("%u" and optional white space); 0 when it
 * holds no number; -1 for a null path or a file that cannot be opened. */
VLIBC_API int VLIBCPidFileRead(const char *path);

/* Sends sig to the process of the pid file. 0 on success; -1 with
 * VLIBC_ERR_BAD_PARAMETER (null path, negative signal), VLIBC_ERR_OPEN (no
 * usable pid) or VLIBC_ERR_SYSCALL (kill failed). */
VLIBC_API int VLIBCProcSignalByPidFile(const char *path, int sig);

/* 1 when signal 0 can be sent to the process of the pid file, else 0. */
VLIBC_API int VLIBCProcAliveByPidFile(const char *path);

/* 1 when the process exists (also when it may not be signalled), else 0. */
VLIBC_API int VLIBCProcAlive(pid_t pid);

/* Makes the calling process run with the credentials of the owner of path
 * (its stat, following links when follow_links): supplementary groups of the
 * owner's account; when the file's group id is 1 only the effective group and
 * user ids, else real, effective and saved group and user ids. true on
 * success. Failures are logged with facility LOG_AUTH. */
VLIBC_API bool ResetCredentialsByExecutable(const char *path, bool follow_links);

VLIBC_EXTERN_C_END

#endif
