/* Privilege section. */
#ifndef KESTCORE_PRIV_H
#define KESTCORE_PRIV_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

VLIBC_EXTERN_C_END

#endif
