// Log lines of the updater's units: "unit:line " first, error priority
// unless given.
#ifndef UPDT_LOG_H
#define UPDT_LOG_H

#include <kestcore/unit.hpp>

#define UPDT_LOG(fmt, ...) VLIBC_LOG(LOG_ERR, fmt, ##__VA_ARGS__)

#endif
