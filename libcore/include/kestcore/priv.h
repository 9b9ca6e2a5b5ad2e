/* Privilege section: raise the effective ids to 0 around one short operation
 * and put them back.
 *
 *   uid_t u; gid_t g;
 *   ENTERCriticalSection(u, g);
 *   ... the one thing that needs root ...
 *   LEAVECriticalSection(u, g);
 *
 * Enter saves the effective user and group ids in u and g, then raises the
 * group id and then the user id to 0; leave puts the group id and then the
 * user id back. Only effective ids change (setresgid/setresuid with -1 for the
 * real and saved ids). Neither fails the caller: a failed change is logged
 * (LOG_AUTH, LOG_ERR), errno is set to EPERM and the rest of that phase is
 * skipped; otherwise errno is 0 afterwards. Every change of an id to 0 is
 * logged at LOG_AUTH, LOG_INFO. Log lines carry the caller's source file name
 * and the line of the enter or leave. Sections do not nest, and the ids are
 * the whole process's. */
#ifndef KESTCORE_PRIV_H
#define KESTCORE_PRIV_H

#include <kestcore/export.h>

#include <sys/types.h>

VLIBC_EXTERN_C_BEGIN

VLIBC_API void(ENTERCriticalSection)(uid_t *euid, gid_t *egid, const char *file, int line);
VLIBC_API void(LEAVECriticalSection)(uid_t euid, gid_t egid, const char *file, int line);

#ifdef __FILE_NAME__
#define VLIBC_SECTION_FILE __FILE_NAME__
#else
#define VLIBC_SECTION_FILE __FILE__
#endif

#define ENTERCriticalSection(u, g) (ENTERCriticalSection)(&(u), &(g), VLIBC_SECTION_FILE, __LINE__)
#define LEAVECriticalSection(u, g) (LEAVECriticalSection)((u), (g), VLIBC_SECTION_FILE, __LINE__)

VLIBC_EXTERN_C_END

#endif
