// Files under /tmp, a directory that every local user can write: the
// operator's markers and override files that root reads, the names root
// writes for other programs, and scratch files that need no name at all.
#ifndef UPDT_TMP_H
#define UPDT_TMP_H

#include <sys/stat.h>
#include <sys/types.h>

// Largest marker or override file that is read at all (bytes).
#define UPDT_TMP_MARKER_MAX 65536

// True when st describes a file that only root made and only root can
// change: a regular file, owner uid 0, not writable by group or others,
// exactly one link.
bool UPDTRootOwnedFile(const struct stat &st);

// Opens an operator's marker or override file for reading. It counts only
// when it is root's own (UPDTRootOwnedFile, checked on the open descriptor)
// and at most UPDT_TMP_MARKER_MAX bytes long. A link is not followed and a
// FIFO is not waited on. Anything else that stands at the name is ignored
// with one log line "<path> is not a file of root's, ignored". The
// descriptor (close-on-exec, blocking), or -1.
int UPDTTmpMarkerOpen(const char *path);

// 1 when path is a marker that counts (UPDTTmpMarkerOpen), else 0.
int UPDTTmpMarkerExists(const char *path);

// VLIBCFileGetKeyValue on the override file at path, read from the very
// descriptor that UPDTTmpMarkerOpen checked (never by its name again). Its
// result; 0 with VLIBC_ERR_OPEN raised when the file does not count.
int UPDTTmpMarkerGetKeyValue(const char *path, const char *key, char *buf, int size);

// Creates the marker at path for later processes, or keeps it when it
// already counts (UPDTTmpMarkerExists); whatever else stands there (a link,
// a FIFO, another user's file, a folder) is replaced by a fresh root file
// (UPDTTmpFileOpen), and a FIFO or a link is never opened. 0, or -1 with
// errno.
int UPDTTmpMarkerCreate(const char *path);

// Removes whatever stands at path so that root can create the name afresh:
// a link itself (never what it points to), a file, a FIFO, or a folder with
// everything in it, without following any link and without entering
// another file system (a mount point below it makes the removal fail). 0
// when nothing is left at path, else -1 with errno.
int UPDTTmpNameClear(const char *path);

// A scratch file without a name (memory backed), for data that only this
// process and its children handle through the descriptor. The descriptor
// (read-write, close-on-exec), or -1 with errno. what names it in
// /proc/<pid>/fd only.
int UPDTScratchFileOpen(const char *what);

#endif
