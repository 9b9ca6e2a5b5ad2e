// Holds the steps shared by the library's entry points: building the /dev path, checking the
// designation, starting the tool with raised ids, and fetching the identify and SMART pages. Each
// step takes its caller's LogSite, so its log lines carry the caller's unit and line.
#define KEST_UNIT "nvme_internal"
#include "nvme_internal.h"

namespace kestnvme {

bool DevPath(const char *szDev, char *szPath, LogSite site) {
  // NVME_PATH_MAX must match the size of the caller's szPath buffer. Since the prefix step cuts
  // rather than overflows, this fails only on bad parameters.
  if (KESTNVMeDevPathPrefixAdd(szDev, szPath, NVME_PATH_MAX) < 0) {
    NVME_LOG_AT(site, "Failed to concatenate \"/dev/\"");
    return false;
  }
  return true;
}

bool ToolDevice(const char *szDev, LogSite site) {
  // The tool runs as root: only ever on an NVMe device node.
  if (!IsDeviceDesignation(szDev)) {
    NVME_LOG_AT(site, "Incorrect parameter");
    return false;
  }
  return true;
}

FILE *ToolOpen(const char *const argv[], LogSite site) {
  uid_t euid = 0;
  gid_t egid = 0;
  (ENTERCriticalSection)(&euid, &egid, site.unit, site.line);
  FILE *fp = VLIBCPopenv(NVME_TOOL_PATH, "r", argv);
  (LEAVECriticalSection)(euid, egid, site.unit, site.line);
  return fp;
}

int ToolRun(const char *const argv[], LogSite site) {
  uid_t euid = 0;
  gid_t egid = 0;
  (ENTERCriticalSection)(&euid, &egid, site.unit, site.line);
  const int rc = VLIBCExecv(NVME_TOOL_PATH, argv, 1);
  (LEAVECriticalSection)(euid, egid, site.unit, site.line);
  return rc;
}

bool IdentifyCtrl(const char *szDev, unsigned char *id, LogSite site) {
  // This adds no null checks of its own; KESTNVMeIdentifyCtrlGet rejects a null designation or
  // buffer.
  if (KESTNVMeIdentifyCtrlGet(szDev, id) < 0) {
    NVME_LOG_AT(site, "Fail to identify NVMe controllor");
    return false;
  }
  return true;
}

bool SmartLog(const char *szDev, unsigned char *log, LogSite site) {
  if (KESTNVMeCmdRawBinaryGet(szDev, "smart-log", log, KESTNVME_SMART_LOG_SIZE) < 0) {
    NVME_LOG_AT(site, "Can't get the smart-log raw binary");
    return false;
  }
  return true;
}

}  // namespace kestnvme
