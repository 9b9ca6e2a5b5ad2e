/* libkestnvme: questions about NVMe solid-state disks, answered by running the
 * platform's nvme tool (/usr/sbin/nvme) and reading sysfs.
 *
 * The library keeps no state. A "designation" is a device path such as
 * /dev/nvme0n1 or a bare name such as nvme0n1 (partitions: nvme0n1p1).
 * Functions return int: -1 is failure unless stated otherwise; buffer sizes
 * are int and a size of 0 or less is a bad parameter. Diagnostics go to
 * syslog at LOG_ERR, as "<unit>:<line> <text>".
 *
 * Running the nvme tool needs root: except for KESTNVMeSecureErase, the
 * library raises the effective user and group ids of the whole process to 0
 * while it starts the tool and puts them back afterwards. With raised ids it
 * acts only on an NVMe device designation: a bare name or a /dev path of a
 * single component, containing "nvme", with no "/" or ".." beyond the /dev
 * prefix; anything else fails as a bad parameter before the tool runs. */
#ifndef KESTNVME_H
#define KESTNVME_H

#ifdef __cplusplus
extern "C" {
#endif

#define KESTNVME_API __attribute__((visibility("default")))

/* ---- Device naming and controller identity ------------------------------ */

/* Size of the Identify Controller data and of the SMART / Health log page. */
#define KESTNVME_IDENTIFY_CTRL_SIZE 4096
#define KESTNVME_SMART_LOG_SIZE 512
/* Vendor names file: keys "%#x" of the PCI vendor id, values vendor names. */
#define KESTNVME_VENDOR_IDS_FILE "/usr/kest/etc.defaults/pci_vendor_ids.conf"

/* 1 when the designation contains "nvme", 0 when not, -1 without one. */
KESTNVME_API int KESTNVMeIsNVMeSSD(const char *szDev);
/* 1 when the platform supports NVMe and the designation contains "nvme";
 * 0 otherwise (also without a designation). */
KESTNVME_API int KESTNVMeCheckSupportAndNVMeSSD(const char *szDev);
/* Writes the /dev path of the designation into szBuf: a designation that
 * starts with "/dev" is copied, anything else becomes "/dev/<designation>".
 * The result is cut to cbBuf - 1 characters and always terminated. 0 / -1. */
KESTNVME_API int KESTNVMeDevPathPrefixAdd(const char *szDev, char *szBuf, int cbBuf);
/* Base device name: /dev/nvme0n1p2 and nvme0n1 both give nvme0n1. Fails when
 * cbDevName is less than strlen(szPath) + 1. 0 / -1. */
KESTNVME_API int KESTNVMeDevNameGet(const char *szPath, char *szDevName, int cbDevName);
/* Runs "nvme <szCmd> --raw-binary <device path>" and reads exactly cbBuf
 * bytes of its output into pBuf (the exit status is not examined). Command
 * words: "--id-ctrl" (4096 bytes), "smart-log" (512 bytes). 0 / -1. */
KESTNVME_API int KESTNVMeCmdRawBinaryGet(const char *szDev, const char *szCmd, void *pBuf, int cbBuf);
/* The 4096-byte Identify Controller data into pBuf. 0 / -1. */
KESTNVME_API int KESTNVMeIdentifyCtrlGet(const char *szDev, void *pBuf);
/* Firmware revision (8 characters) and serial number (20 characters) as the
 * controller reports them, trailing blanks kept, each cut to its buffer. */
KESTNVME_API int KESTNVMeFirmAndSerialRead(const char *szDev, char *szFirm, int cbFirm,
                                           char *szSerial, int cbSerial);
/* Model number (40 characters, trailing blanks kept), cut to the buffer. */
KESTNVME_API int KESTNVMeDiskModelGet(const char *szDev, char *szModel, int cbModel);
/* Vendor name of the controller's PCI vendor id from the vendor names file.
 * 0 also when the id is not in the file (the buffer is then left as given);
 * -1 when the file cannot be read (the buffer is cleared). */
KESTNVME_API int KESTNVMeDiskVendorGet(const char *szDev, char *szVendor, int cbVendor);

/* ---- Slot location and adapter cards ----------------------------------- */

#define KESTNVME_HW_VERSION_FILE "/proc/sys/kernel/kest_hw_version"
#define KESTNVME_EXTENSION_PORTS_FILE "/etc.defaults/extensionPorts"

/* Results of KESTM2CardModelGet. */
#define KESTNVME_M2_CARD_A 0       /* Cardex-A */
#define KESTNVME_M2_CARD_B 1       /* Cardex-B */
#define KESTNVME_M2_CARD_NONE 2    /* not on an adapter card, or unknown */
#define KESTNVME_M2_CARD_BAD_DEV 3 /* not an NVMe designation */

/* Port types of a slot entry. */
#define KESTNVME_PORT_TYPE_INTERNAL 2
#define KESTNVME_PORT_TYPE_SSD_CACHE 3
/* Slot kinds: on an adapter card in a PCIe slot / on the main board. */
#define KESTNVME_SLOT_KIND_PCIE_CARD 1
#define KESTNVME_SLOT_KIND_ONBOARD 2

/* One M.2 position: PHYSDEVPATH must contain szPattern. */
typedef struct _tag_NVME_SLOT_INFO {
  const char *szPattern;
  int cardSlot;
  int portType;
  int slotKind;
} NVME_SLOT_INFO;

/* The M.2 positions of a model: a constant table, never freed. */
typedef struct _tag_NVME_MODEL_SPEC {
  int cEntries;
  const NVME_SLOT_INFO *pSlots;
} NVME_MODEL_SPEC;

/* Model name: first line of kest_hw_version, cut at "-j", no newline. */
KESTNVME_API int KESTNVMeModelNameGet(char *szBuf, int cbBuf);
/* Adapter card model carrying the device: KESTNVME_M2_CARD_*. */
KESTNVME_API int KESTM2CardModelGet(const char *szDev);
/* Slot table of the running model for the device. 0 / -1. */
KESTNVME_API int KESTNVMeModelSpecGet(NVME_MODEL_SPEC *pSpec, const char *szDevName);
/* The slot entry whose pattern occurs in the device's PHYSDEVPATH, or NULL. */
KESTNVME_API const NVME_SLOT_INFO *KESTNVMeSlotInfoGet(const char *szDev);
/* Port type of the device's slot entry, 0 when there is none. */
KESTNVME_API int KESTNVMeDevPortTypeCheck(const char *szDev);
/* PCIe slot number (0 on the main board) and card slot number. 0 / -1. */
KESTNVME_API int KESTNVMeDevLocGet(const char *szDev, int *pPciSlot, int *pCardSlot);
/* The /dev path of the disk at that place into szBuf (cut to cbBuf). 0 / -1. */
KESTNVME_API int KESTNVMeDevGetByLoc(int pciSlot, int cardSlot, char *szBuf, int cbBuf);

/* ---- SMART and health --------------------------------------------------- */

/* One name/value text of the SMART data; both texts owned by the node. */
typedef struct _tag_NVME_SMART_INFO_LIST {
  char *szName;
  char *szValue;
  struct _tag_NVME_SMART_INFO_LIST *pNext;
} NVME_SMART_INFO_LIST;

/* The SMART / Health log as 17 name/value texts, in log order. The caller
 * frees the list with KESTNVMeSmartInfoFree. 0 / -1 (*ppList untouched). */
KESTNVME_API int KESTNVMeSmartInfoGet(const char *szDev, NVME_SMART_INFO_LIST **ppList);
/* Frees every node and its texts; NULL does nothing. */
KESTNVME_API void KESTNVMeSmartInfoFree(NVME_SMART_INFO_LIST *pList);
/* Available Spare (0-255) into *pLife. 0 / -1. */
KESTNVME_API int KESTNVMeRemainingLifeGet(const char *szDev, int *pLife);
/* Composite temperature in degrees Celsius, or -1 on failure (272 K also
 * reads -1). */
KESTNVME_API int KESTNVMeTemperatureGet(const char *szDev);
/* Critical Warning byte into *pWarning. 0 / -1. */
KESTNVME_API int KESTNVMeCriticalWarningGet(const char *szDev, int *pWarning);

/* ---- Features, write cache, flush and secure erase ---------------------- */

#define KESTNVME_FEATURE_VOLATILE_WRITE_CACHE 6

/* Set Features: 0 when the tool exited with 0, else -1. */
KESTNVME_API int KESTNVMeFeatureSet(const char *szDev, int featureId, int value);
/* Get Features: the hexadecimal number after "value:" (a blank and a "0x"
 * before the digits are optional) into *pValue. 0 / -1. */
KESTNVME_API int KESTNVMeFeatureGet(const char *szDev, int featureId, int *pValue);
/* Volatile write cache on (1) or off (0). The feature belongs to the whole
 * controller: a controller may refuse it through a namespace device
 * (/dev/nvme0n1) and take it through the controller device (/dev/nvme0).
 * 0 / -1. */
KESTNVME_API int KESTNVMeWriteCacheSet(const char *szDev, int enable);
/* Volatile write cache feature value (0 = off), or -1. */
KESTNVME_API int KESTNVMeWriteCacheGet(const char *szDev);
/* Flushes the namespace of a /dev/nvme<ctrl>n<ns> device. 0 / -1. */
KESTNVME_API int KESTNVMeSendFlush(const char *szDev);
/* Secure erase by "nvme format --ses=1 <designation>", run with the caller's
 * own ids and the designation unchanged. The tool's exit code, or -1. */
KESTNVME_API int KESTNVMeSecureErase(const char *szDev);
/* Always 1. */
KESTNVME_API int KESTNVMeEraseTimeGet(void);

#ifdef __cplusplus
}
#endif

#endif
