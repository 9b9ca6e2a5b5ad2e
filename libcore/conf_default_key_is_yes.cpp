// Placeholder until key-value files exist: every fact answers "no".
#include "vlibc_internal.h"

#include <kestcore/platform.h>

extern "C" VLIBC_API int VLIBCConfDefaultKeyIsYes(const char *) { return 0; }
