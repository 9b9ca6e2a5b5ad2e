/* String lists and hashes (single contiguous blocks). */
#ifndef KESTCORE_LIST_H
#define KESTCORE_LIST_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

VLIBC_EXTERN_C_END

#endif
