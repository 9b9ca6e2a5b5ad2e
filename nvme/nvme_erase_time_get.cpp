#define KEST_UNIT "nvme_erase_time_get"  // log unit: starts every log line of this file
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeEraseTimeGet(void) { return 1; }
