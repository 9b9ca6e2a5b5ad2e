// Next power-on and the reboot redirection: started as "reboot", the updater
// schedules a power-on about two minutes ahead and powers the machine off.
#ifndef UPDT_REBOOT_H
#define UPDT_REBOOT_H

// Stops the hardware daemon, schedules the next power-on. 0 / -1.
int UPDTNextPowerOnSet(void);
// Puts the updater in place of /sbin/reboot (and poweroff/halt on an
// installed system). 0; -1 for a failed rename or removal; a copy's exit code.
int UPDTRebootRedirectInstall(void);
// Undoes the redirection. 0; -1 for a missing backup or a failed removal or
// rename; a link's exit code.
int UPDTRebootRedirectRestore(void);
// 1 when name is not "reboot"; 0 when handled; -1 without a name.
int UPDTRebootRedirectRun(const char *name);

// Power-on time for a clock reading: lead minutes ahead, one more when the
// second is above 29, wrapping at the hour and the day.
void UPDTNextPowerOnTime(int second, int minute, int hour, int lead, int *outMinute, int *outHour);

#endif
