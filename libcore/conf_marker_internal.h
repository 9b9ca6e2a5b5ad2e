// Marker files that record a platform fact for every later process of this
// boot. Not installed.
#ifndef VLIBC_CONF_MARKER_INTERNAL_H
#define VLIBC_CONF_MARKER_INTERNAL_H

#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlibc {

// Whether a marker counts. It records a fact for every later process of
// the boot, so it counts only when it was made by root or by a process of
// the caller's own user: a regular file owned by uid 0 or by the effective
// uid, with one link, that neither group nor others can write. Anything
// else at the name (another user's file, a link, a FIFO, a folder) does not
// decide the fact; the settings file does. lstat: a link is not followed
// and nothing is opened, so nothing can block.
inline bool MarkerExists(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Asks the settings file: key's value equals "yes" in any case, missing = no.
inline int MarkerFact(const char *yesMarker, const char *noMarker, const char *file, const char *key,
                      const char *unit) {
  if (MarkerExists(yesMarker)) return 1;
  if (MarkerExists(noMarker)) return 0;
  int value = VLIBCFileCheckKeyValue(file, key, "yes", 0) == 1 ? 1 : 0;
  const char *marker = value ? yesMarker : noMarker;
  // Root creates a fixed name in a world-writable directory: never follow a
  // link there, never wait on a FIFO put there meanwhile, and never truncate
  // what another process made.
  UniqueFd fd(open(marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd) syslog(LOG_ERR, "%s:%d Failed to touch '%s'", unit, __LINE__, marker);
  return value;
}

}  // namespace vlibc

#endif
