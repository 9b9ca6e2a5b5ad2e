#define KEST_UNIT "conf_default_key_is_yes"
// Yes/no key of the model's default settings.
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/platform.h>

#include <strings.h>

extern "C" VLIBC_API int VLIBCConfDefaultKeyIsYes(const char *key) {
  if (key == nullptr) return 0;
  // Five bytes: any value longer than "yes" plus one character cannot be yes,
  // and the lookup reports it as too long.
  char value[5] = {0};
  if (VLIBCFileGetKeyValue(VLIBC_KESTINFO_DEFAULTS, key, value, sizeof(value), 0) < 0) return 0;
  return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
