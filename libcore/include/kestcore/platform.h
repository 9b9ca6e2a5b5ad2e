/* Platform facts: yes/no keys of the model's settings files. */
#ifndef KESTCORE_PLATFORM_H
#define KESTCORE_PLATFORM_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

#define VLIBC_KESTINFO_DEFAULTS "/etc.defaults/kestinfo.conf"
#define VLIBC_KESTINFO_CURRENT "/etc/kestinfo.conf"

/* 1 when key's value in /etc.defaults/kestinfo.conf is "yes" in any case. */
VLIBC_API int VLIBCConfDefaultKeyIsYes(const char *key);

VLIBC_EXTERN_C_END

#endif
