// Turns a raw NVMe SMART log page into a linked list of name and value text pairs. SmartInfoBuild
// reads fixed byte offsets of the page, formats each value and appends a node through ListAdd. The
// exported entry point first reads the page with SmartLog. The caller owns the list and releases
// it with KESTNVMeSmartInfoFree.
#define KEST_UNIT "nvme_smart_info_get"
#include "nvme_internal.h"

#include <stdint.h>

namespace {

// Little-endian: bytes 0x2c 0x01 give 300.
unsigned Le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Name shown for a 16-byte counter and its byte offset in the page.
struct Counter {
  const char *name;
  int offset;
};
// The 128-bit counters of the log page, in page order.
const Counter kCounters[] = {
    {"Data Units Read", 32},        {"Data Units Written", 48},
    {"Host Read Commands", 64},     {"Host Write Commands", 80},
    {"Controller Busy Time", 96},   {"Power Cycles", 112},
    {"Power On Hours", 128},        {"Unsafe Shutdowns", 144},
    {"Media errors", 160},          {"Number of error log entries", 176},
};

}  // namespace

namespace kestnvme {

// Appends nodes in page order and hands over the head only at the end. On an exception, the
// partial list is freed, -1 is returned and *ppList is not written.
int SmartInfoBuild(const unsigned char *log, NVME_SMART_INFO_LIST **ppList) {
  NVME_SMART_INFO_LIST *head = nullptr, *tail = nullptr;
  try {
    char value[1024];
    snprintf(value, sizeof(value), "%#x", log[0]);
    ListAdd(&head, &tail, "Critical Warning", value);
    // Unsigned on purpose: below 273 K the text wraps, as the platform shows it.
    snprintf(value, sizeof(value), "%u C", (unsigned)(Le16(log + 1) - 273u));
    // A raw value of 300 gives 300 - 273 = 27, shown as "27 C".
    ListAdd(&head, &tail, "Temperature", value);
    snprintf(value, sizeof(value), "%u%%", log[3]);
    ListAdd(&head, &tail, "Available Spare", value);
    snprintf(value, sizeof(value), "%u%%", log[4]);
    ListAdd(&head, &tail, "Available Spare Threshold", value);
    snprintf(value, sizeof(value), "%u%%", log[5]);
    ListAdd(&head, &tail, "Percentage Used", value);
    for (const Counter &c : kCounters) {
      snprintf(value, sizeof(value), "%.0Lf", toDouble(log + c.offset));
      ListAdd(&head, &tail, c.name, value);
    }
    // Two 32-bit little-endian fields at bytes 192 and 196.
    snprintf(value, sizeof(value), "%u", Le32(log + 192));
    ListAdd(&head, &tail, "Warning Temperature Time", value);
    snprintf(value, sizeof(value), "%u", Le32(log + 196));
    ListAdd(&head, &tail, "Critical Composite Temperature Time", value);
    *ppList = head;
    return 0;
  } catch (...) {
    KESTNVMeSmartInfoFree(head);
    return -1;
  }
}

}  // namespace kestnvme

// Validates the arguments, reads the page into a zeroed buffer and returns SmartInfoBuild's
// result.
extern "C" KESTNVME_API int KESTNVMeSmartInfoGet(const char *szDev, NVME_SMART_INFO_LIST **ppList) {
  if (!szDev || !ppList) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  unsigned char log[KESTNVME_SMART_LOG_SIZE] = {};
  if (!kestnvme::SmartLog(szDev, log, NVME_HERE)) return -1;
  return kestnvme::SmartInfoBuild(log, ppList);
}
