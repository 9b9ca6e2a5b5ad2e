// Internal helpers shared by the core library's units; not installed.
#ifndef VLIBC_INTERNAL_H
#define VLIBC_INTERNAL_H

#include <kestcore/unit.hpp>
#include <kestcore/unique_fd.hpp>

#endif
