// Helpers shared by the units of libkestnvme; not installed, not exported.
#ifndef KESTNVME_INTERNAL_H
#define KESTNVME_INTERNAL_H

#include <kestnvme.h>

#include <kestcore/file.h>
#include <kestcore/list.h>
#include <kestcore/platform.h>
#include <kestcore/priv.h>
#include <kestcore/proc.h>
#include <kestcore/sz_list.hpp>      // OwnedList, OwnedHash
#include <kestcore/unique_file.hpp>  // UniqueFile, UniquePipe

#include <stdio.h>
#include <string.h>
#include <syslog.h>

// Every message of the library is a "<unit>:<line> text" line at LOG_ERR
// (VLIBC_LOG).
#include <kestcore/unit.hpp>

// The platform's tool and the size of path buffers inside the library.
#define NVME_TOOL_PATH "/usr/sbin/nvme"
#define NVME_PATH_MAX 4096

namespace kestnvme {

// The unit and line a shared helper's log lines are attributed to: those of
// its caller, like every other line of the library.
struct LogSite {
  const char *unit;
  int line;
};
#define NVME_HERE (kestnvme::LogSite{KEST_UNIT, __LINE__})
#define NVME_LOG_AT(site, fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, (site).unit, (site).line, ##__VA_ARGS__)

// True when szDev may be handed to the tool (IsDeviceDesignation); false
// after logging "Incorrect parameter" otherwise.
bool ToolDevice(const char *szDev, LogSite site);

// szDev with "/dev/" put in front unless it has it, into szPath of
// NVME_PATH_MAX bytes; false after logging when it does not fit.
bool DevPath(const char *szDev, char *szPath, LogSite site);

// Starts the tool with the effective ids raised for the start only and
// returns the stream of its output (close with VLIBCPclose); null when it
// cannot be started. Logs nothing of its own.
FILE *ToolOpen(const char *const argv[], LogSite site);

// Runs the tool to its end with the effective ids raised; 0 when it exits
// with 0. Logs nothing of its own.
int ToolRun(const char *const argv[], LogSite site);

// Identify Controller data of szDev into id (KESTNVME_IDENTIFY_CTRL_SIZE
// bytes); false after logging.
bool IdentifyCtrl(const char *szDev, unsigned char *id, LogSite site);

// The SMART / Health log page of szDev into log (KESTNVME_SMART_LOG_SIZE
// bytes); false after logging.
bool SmartLog(const char *szDev, unsigned char *log, LogSite site);

// ---- Decoders of the tool's answers and of the platform's files -----------
// They do no I/O of their own beyond the files named by their arguments, so
// that they can be driven directly (tests/fuzz).

// Serial number (bytes 4-23) and firmware revision (bytes 64-71) of the
// Identify Controller data id, each cut to its buffer and terminated.
void IdentifySerialFirm(const unsigned char *id, char *szFirm, int cbFirm, char *szSerial, int cbSerial);

// Model number (bytes 24-63) of the Identify Controller data, cut to the
// buffer and terminated.
void IdentifyModel(const unsigned char *id, char *szModel, int cbModel);

// Looks the PCI vendor id of the Identify Controller data up in the vendor
// names file szFile, as KESTNVMeDiskVendorGet does with the platform's file.
int VendorNameLookup(const char *szFile, const unsigned char *id, char *szVendor, int cbVendor);

// The 17 name/value texts of a SMART / Health log page (KESTNVME_SMART_LOG_SIZE
// bytes) as the list of KESTNVMeSmartInfoGet. 0, or -1 with nothing left
// allocated.
int SmartInfoBuild(const unsigned char *log, NVME_SMART_INFO_LIST **ppList);

// Single values of a SMART / Health log page.
inline int SmartCriticalWarning(const unsigned char *log) { return log[0]; }
inline int SmartTemperatureCelsius(const unsigned char *log) { return (log[1] | (log[2] << 8)) - 273; }
inline int SmartAvailableSpare(const unsigned char *log) { return log[3]; }

// The value of a get-feature answer: the hexadecimal number after the first
// "value:" of out (a NUL-terminated text). 0 with *pValue set, or -1 after
// logging when the answer shows no value or one beyond INT_MAX.
int FeatureValueParse(const char *out, int *pValue);

// Section "pci" of the extension ports file szFile (keys "pci<slot>", values
// PCI addresses) into *hash, and its keys into *keys. False after logging.
bool PciPortsLoad(const char *szFile, VLIBCSzHash **hash, VLIBCSzList **keys);

// PCIe slot of a disk whose resolved sysfs path is devPath (changed by the
// call): the first component, from the root, that a port address begins
// with, tried against the keys in list order. 0 with *pPciSlot set, or -1
// after logging; name is the disk's name for the log.
int PciSlotMatch(const VLIBCSzHash *hash, const VLIBCSzList *keys, char *devPath, const char *name, int *pPciSlot);

// True when szDev may be handed to the nvme tool while the effective ids are
// raised: a bare name or "/dev/<name>", where the name contains "nvme" and no
// "/" or "..". Anything else could make root act on another file.
inline bool IsDeviceDesignation(const char *szDev) {
  if (!szDev) return false;
  const char *name = strncmp(szDev, "/dev/", 5) == 0 ? szDev + 5 : szDev;
  return *name && strstr(name, "nvme") && !strchr(name, '/') && !strstr(name, "..");
}

}  // namespace kestnvme

// Helpers of the SMART list, inside the library only (their names are too
// generic to export).
extern "C" {
// Appends a node with copies of the texts. 0 / -1.
int ListAdd(NVME_SMART_INFO_LIST **ppHead, NVME_SMART_INFO_LIST **ppTail, const char *szName, const char *szValue);
// A 16-byte little-endian counter as long double (exact up to 2^64).
long double toDouble(const unsigned char *pData);
}

#endif
