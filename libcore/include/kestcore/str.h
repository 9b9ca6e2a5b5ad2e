/* String and Unicode helpers. */
#ifndef KESTCORE_STR_H
#define KESTCORE_STR_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

VLIBC_EXTERN_C_END

#endif
