/* Per-thread error state and the error codes of the core and storage libraries.
 *
 * Every core-library operation that fails records why and where in the calling
 * thread's error state. A successful call does not clear it: read the three
 * getters right after a call that reported failure. Callers that log append
 * "[0x%04X %s:%d]" with VLIBCErrGet(), VLIBCErrFileGet(), VLIBCErrLineGet(). */
#ifndef KESTCORE_ERR_H
#define KESTCORE_ERR_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

#define VLIBC_ERR_NONE              0x0000u
#define VLIBC_ERR_BUFFER_TOO_SMALL  0x0100u
#define VLIBC_ERR_NO_MEMORY         0x0200u
#define VLIBC_ERR_LOCK              0x0400u
#define VLIBC_ERR_UNLOCK            0x0500u
#define VLIBC_ERR_FILE_MISSING      0x0700u
#define VLIBC_ERR_PATH_EXISTS       0x0800u
#define VLIBC_ERR_OPEN              0x0900u
#define VLIBC_ERR_READ              0x0A00u
#define VLIBC_ERR_WRITE             0x0B00u
#define VLIBC_ERR_BAD_PARAMETER     0x0D00u
#define VLIBC_ERR_KEY_NOT_FOUND     0x2000u
#define VLIBC_ERR_SEEK              0x2600u
#define VLIBC_ERR_STAT              0x2700u
#define VLIBC_ERR_RENAME            0x2800u
#define VLIBC_ERR_EXEC              0x2A00u
#define VLIBC_ERR_NO_DIRECTORY      0x3100u
#define VLIBC_ERR_BAD_OFFSET        0x3200u
#define VLIBC_ERR_CHECKSUM          0x3800u
#define VLIBC_ERR_MKDIR             0x3C00u
#define VLIBC_ERR_BAD_FORMAT        0x4000u
#define VLIBC_ERR_UNICODE           0x8000u
#define VLIBC_ERR_SYSCALL           0x8100u
#define VLIBC_ERR_VOLUME_INFO       0x8300u
#define VLIBC_ERR_FORK              0x9700u
#define VLIBC_ERR_NOT_DIRECTORY     0xA100u
#define VLIBC_ERR_JOIN_OVERFLOW     0xBF00u
#define VLIBC_ERR_PCLOSE            0xE300u
#define VLIBC_ERR_VOLUME_TABLE      0xF100u

/* Overwrites the calling thread's record. file must have static lifetime. */
VLIBC_API void VLIBCErrSet(unsigned int code, const char *file, int line);
/* Code of the calling thread's record; 0 before the first error. */
VLIBC_API unsigned int VLIBCErrGet(void);
/* Source file of the raise site; NULL before the first error. */
VLIBC_API const char *VLIBCErrFileGet(void);
/* Line of the raise site; 0 before the first error. */
VLIBC_API int VLIBCErrLineGet(void);

/* Appends text and one newline to the file at path (created if missing),
 * flushes and syncs it. 0 on success; -1 with VLIBC_ERR_BAD_PARAMETER (null
 * argument), VLIBC_ERR_OPEN or VLIBC_ERR_WRITE. */
VLIBC_API int VLIBCErrLogSet(const char *path, const char *text);

VLIBC_EXTERN_C_END

#endif
