// Front-panel events and the power-on schedule.
#ifndef KEST_EXTERNAL_H
#define KEST_EXTERNAL_H

#include "kestbios.h"

// Sends a front-panel event: bytes on /dev/ttyS1 when the platform has the
// second serial port, else a record to the kestbios driver. 0 on success or
// when nothing is to be sent, -1 on failure, or the driver request's result.
int KESTFrontPanelEventSend(int event, int length, const char *data);

// Hands a power-on schedule (local time) to the driver, converted to UTC
// when enabled, and tells the front panel. 0 / -1.
int KESTAutoPowerOnSet(const KestPowerOnSchedule *schedule);

// The schedule as the driver gets it: UTC for an enabled one, unchanged
// otherwise. utcOffset is seconds west of UTC (daylight saving included).
KestPowerOnSchedule KESTPowerOnScheduleToUtc(const KestPowerOnSchedule &local, long utcOffset);

#endif
