/* Process execution. */
#ifndef KESTCORE_PROC_H
#define KESTCORE_PROC_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

VLIBC_EXTERN_C_END

#endif
