// Reads a small file whole, the way every signed-patch input is read.
#ifndef UPDT_SMALL_FILE_READ_H
#define UPDT_SMALL_FILE_READ_H

#include <sys/stat.h>

#include <string>

namespace updt_signed {

// Reads name in dirFd (AT_FDCWD: a path) once: a regular file, no link
// followed, at most max bytes. *st gets its status. false with errno
// (ENOENT when missing, ELOOP for a link, EINVAL not a regular file, EFBIG
// too large).
bool SmallFileRead(int dirFd, const char *name, size_t max, std::string *out, struct stat *st);

}  // namespace updt_signed

#endif
