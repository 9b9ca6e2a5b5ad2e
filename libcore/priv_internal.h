// Id changes of the privilege section; not installed.
#ifndef VLIBC_PRIV_INTERNAL_H
#define VLIBC_PRIV_INTERNAL_H

#include "vlibc_internal.h"

#include <kestcore/priv.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vlibc {

enum class IdKind { kGroup, kUser };

// Sets only the effective id; logs (LOG_AUTH) a change to 0, or the failure.
inline bool SetEffectiveId(IdKind kind, unsigned int id, const char *file, int line) {
  const char *name = kind == IdKind::kGroup ? "resgid" : "resuid";
  int rc = kind == IdKind::kGroup ? ::setresgid(static_cast<gid_t>(-1), id, static_cast<gid_t>(-1))
                                  : ::setresuid(static_cast<uid_t>(-1), id, static_cast<uid_t>(-1));
  if (rc == 0) {
    if (id == 0) syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", file, line, name, -1, 0, -1);
    return true;
  }
  char text[1024];
  const char *msg = strerror_r(errno, text, sizeof text);
  syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", file, line, name, -1, static_cast<int>(id),
         -1, msg);
  return false;
}

inline void SectionFailed(const char *phase, const char *file, int line) {
  errno = EPERM;
  syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: %s", file, line, phase);
}

}  // namespace vlibc

#endif
