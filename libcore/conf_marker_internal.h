// Marker files that record a platform fact for every later process of this
// boot. Not installed.
#ifndef VLIBC_CONF_MARKER_INTERNAL_H
#define VLIBC_CONF_MARKER_INTERNAL_H

#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace vlibc {

// Whether a marker is present. A symbolic link counts as present, so that a
// link planted under /tmp is never written through.
inline bool MarkerExists(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// Asks the settings file: key's value equals "yes" in any case, missing = no.
inline int MarkerFact(const char *yesMarker, const char *noMarker, const char *file, const char *key,
                      const char *unit) {
  if (MarkerExists(yesMarker)) return 1;
  if (MarkerExists(noMarker)) return 0;
  int value = VLIBCFileCheckKeyValue(file, key, "yes", 0) == 1 ? 1 : 0;
  const char *marker = value ? yesMarker : noMarker;
  // Root creates a fixed name in a world-writable directory: never follow a
  // link there and never truncate what another process made.
  UniqueFd fd(open(marker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) syslog(LOG_ERR, "%s:%d Failed to touch '%s'", unit, __LINE__, marker);
  return value;
}

}  // namespace vlibc

#endif
