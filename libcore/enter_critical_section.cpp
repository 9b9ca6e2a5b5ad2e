// Raises the effective group and then the effective user to root, first handing back the ids held
// before so the caller can restore them.
#define KEST_UNIT "enter_critical_section"
#include "priv_internal.h"

extern "C" VLIBC_API void(ENTERCriticalSection)(uid_t *euid, gid_t *egid, const char *file, int line) {
  if (file == nullptr) file = "?";
  uid_t u = ::geteuid();
  gid_t g = ::getegid();
  if (euid != nullptr) *euid = u;
  if (egid != nullptr) *egid = g;
  if ((g != 0 && !vlibc::SetEffectiveId(vlibc::IdKind::kGroup, 0, file, line)) ||
      (u != 0 && !vlibc::SetEffectiveId(vlibc::IdKind::kUser, 0, file, line))) {
    vlibc::SectionFailed("ENTERCriticalSection", file, line);
    return;
  }
  // On success errno is cleared, so no error left over from the id changes reaches the caller.
  errno = 0;
}
