// Reports a fixed erase time of 1 without looking at any device.
#define KEST_UNIT "nvme_erase_time_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeEraseTimeGet(void) { return 1; }
