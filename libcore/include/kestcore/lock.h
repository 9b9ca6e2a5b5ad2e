/* Named file locks. */
#ifndef KESTCORE_LOCK_H
#define KESTCORE_LOCK_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

VLIBC_EXTERN_C_END

#endif
