/* Key-value configuration files. */
#ifndef KESTCORE_FILE_H
#define KESTCORE_FILE_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

VLIBC_EXTERN_C_END

#endif
