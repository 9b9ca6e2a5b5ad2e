// Log lines of the updater's units: "unit:line " first, error priority
// unless given.
#ifndef UPDT_LOG_H
#define UPDT_LOG_H

#include <syslog.h>

#ifndef KEST_UNIT
#error "every source unit names its log unit (KEST_UNIT) before its includes"
#endif

#define UPDT_LOG_AT(pri, fmt, ...) syslog((pri), "%s:%d " fmt, KEST_UNIT, __LINE__, ##__VA_ARGS__)
#define UPDT_LOG(fmt, ...) UPDT_LOG_AT(LOG_ERR, fmt, ##__VA_ARGS__)

#endif
