#define KEST_UNIT "leave_critical_section"
#include "priv_internal.h"

extern "C" VLIBC_API void(LEAVECriticalSection)(uid_t euid, gid_t egid, const char *file, int line) {
  if (file == nullptr) file = "?";
  const uid_t u2 = ::geteuid();
  const gid_t g2 = ::getegid();
  // Root first, so that the group id may be changed; then group, then user.
  if ((euid != u2 && !vlibc::SetEffectiveId(vlibc::IdKind::kUser, 0, file, line)) ||
      (egid != g2 && !vlibc::SetEffectiveId(vlibc::IdKind::kGroup, egid, file, line)) ||
      (euid != u2 && !vlibc::SetEffectiveId(vlibc::IdKind::kUser, euid, file, line))) {
    vlibc::SectionFailed("LEAVECriticalSection", file, line);
    return;
  }
  errno = 0;
}
