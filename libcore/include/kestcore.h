/* libkestcore: the core library of the KOS update machinery.
 * Umbrella header; every area has its own header under kestcore/. */
#ifndef KESTCORE_H
#define KESTCORE_H

#include <kestcore/err.h>
#include <kestcore/list.h>
#include <kestcore/str.h>
#include <kestcore/file.h>
#include <kestcore/platform.h>
#include <kestcore/proc.h>
#include <kestcore/lock.h>
#include <kestcore/priv.h>

#endif
