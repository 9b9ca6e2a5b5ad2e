/* Platform facts: yes/no keys of the model's settings files.
 *
 * The factory defaults of the model are in /etc.defaults/kestinfo.conf, the
 * settings that change at run time in /etc/kestinfo.conf. A fact never fails:
 * an unreadable file or a missing key counts as "no". Facts cached "per
 * process" are read on the first query and never again; marker files under
 * /tmp keep an answer for every later process until they are removed (a
 * reboot clears them). */
#ifndef KESTCORE_PLATFORM_H
#define KESTCORE_PLATFORM_H

#include <kestcore/export.h>

VLIBC_EXTERN_C_BEGIN

#define VLIBC_KESTINFO_DEFAULTS "/etc.defaults/kestinfo.conf"
#define VLIBC_KESTINFO_CURRENT "/etc/kestinfo.conf"

#define VLIBC_DUALHEAD_MARKER "/tmp/.dualhead"
#define VLIBC_NOT_DUALHEAD_MARKER "/tmp/.not.dualhead"
#define VLIBC_SYSTEMDR_RUNNING_MARKER "/tmp/.systemdr.running"
#define VLIBC_SYSTEMDR_NOT_RUNNING_MARKER "/tmp/.systemdr.not.running"

/* Keys of /etc.defaults/kestinfo.conf that tell whether the model supports
 * NVMe SSDs and whether all its M.2 slots are usable without an adapter card
 * ("yes" in any case = yes). */
#define VLIBC_KEY_SUPPORT_NVME "support_nvme"
#define VLIBC_KEY_SUPPORT_M2_ALL_DEV "support_m2_all_dev"

/* 1 when key's value in /etc.defaults/kestinfo.conf (first occurrence) is
 * "yes" in any ASCII case; 0 otherwise, also for a NULL key, a missing key,
 * an unreadable file or a value of 5 or more characters. No cache. */
VLIBC_API int VLIBCConfDefaultKeyIsYes(const char *key);

/* usbcradle: the model is a USB cradle. Cached per process. */
VLIBC_API int VLIBCConfIsUsbCradle(void);
/* supportraid: the system partition is a software RAID device. Cached per
 * process. */
VLIBC_API int VLIBCConfSupportRaid(void);

/* support_dual_head (any case): the model has two heads. Cached per process
 * and across processes by the markers /tmp/.dualhead and /tmp/.not.dualhead:
 * an existing marker answers ("yes" marker first); otherwise the key decides
 * and the matching marker is created (a failure to create it is logged and
 * does not change the answer). A marker counts only when it is a regular
 * file with one link, owned by root or by the caller's effective user, that
 * neither group nor others can write: what another user put at the name
 * (a file, a link, a FIFO, a folder) is passed over and the key decides. */
VLIBC_API int VLIBCConfSupportDualHead(void);

/* runsystemdr of /etc/kestinfo.conf (any case): a system disaster recovery is
 * running. The same marker logic (and the same rule for which markers
 * count) with /tmp/.systemdr.running and /tmp/.systemdr.not.running, but no
 * cache in process memory. */
VLIBC_API int VLIBCConfSystemDRRunning(void);

/* supportuart2 equals "yes" exactly (lower case): the model has a second
 * serial port. Cached per process. */
VLIBC_API int VLIBCConfSupportUart2(void);

/* Sets the serial line on fd to 9600 baud, 8 data bits, one stop bit, no
 * parity, no hardware flow control, receiver on, modem lines ignored, raw
 * local mode; input and output flags as they were. Applied at once; whether
 * the terminal took the settings is not reported. 0, or -1 for fd < 0. */
VLIBC_API int VLIBCUartSetup(int fd);

/* support_nvme (any case): the model supports NVMe SSDs. Non-zero for yes.
 * Cached per process. */
VLIBC_API int VLIBCSupportNVMe(void);
/* support_m2_all_dev (any case): every M.2 slot of the model is usable
 * (models without an M.2 adapter card). Non-zero for yes. Cached per
 * process. */
VLIBC_API int VLIBCSupportM2AllDev(void);

VLIBC_EXTERN_C_END

#endif
