/* libkestcore: the core library of the KOS update machinery.
 * Umbrella header; every area has its own header under kestcore/. */
#ifndef KESTCORE_H
#define KESTCORE_H

#include <kestcore/err.h>
#include <kestcore/platform.h>

#endif
