#define KEST_UNIT "nvme_feature_get"
#include "nvme_internal.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace kestnvme {

int FeatureValueParse(const char *out, int *pValue) {
  // The platform's tool prints "value: 0x1", Debian's nvme-cli "value:0x00000001"
  // (and "value:00000000" for 0): the blank and the "0x" are both optional.
  const char *mark = strstr(out, "value:");
  if (!mark) {
    VLIBC_LOG(LOG_ERR, "nvme get-feature return format error: No value showed");
    return -1;
  }
  // The value is a non-negative int: an answer without hexadecimal digits
  // after the marker, or with a number beyond INT_MAX (a negative result
  // would read as a failure), shows no value the caller could use.
  const char *text = mark + strlen("value:");
  while (isspace((unsigned char)*text)) text++;
  if (!isxdigit((unsigned char)*text)) {
    VLIBC_LOG(LOG_ERR, "nvme get-feature return format error: No value showed");
    return -1;
  }
  errno = 0;
  unsigned long value = strtoul(text, nullptr, 16);
  if (errno == ERANGE || value > INT_MAX) {
    VLIBC_LOG(LOG_ERR, "nvme get-feature return format error: value out of range");
    return -1;
  }
  *pValue = (int)value;
  return 0;
}

}  // namespace kestnvme

extern "C" KESTNVME_API int KESTNVMeFeatureGet(const char *szDev, int featureId, int *pValue) {
  try {
    if (!szDev || featureId < 0 || !pValue) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return -1;
    }
    char szPath[NVME_PATH_MAX] = {};
    if (!kestnvme::DevPath(szDev, szPath, NVME_HERE)) return -1;
    if (!kestnvme::ToolDevice(szDev, NVME_HERE)) return -1;
    char szId[16];
    snprintf(szId, sizeof(szId), "%#x", featureId);
    const char *argv[] = {"nvme", "--get-feature", "-f", szId, szPath, nullptr};
    FILE *fp = kestnvme::ToolOpen(argv, NVME_HERE);
    if (!fp) {
      VLIBC_LOG(LOG_ERR, "Fail to exec: %s %s %s %s %s", argv[0], argv[1], argv[2], argv[3], argv[4]);
      return -1;
    }
    vlibc::UniquePipe stream(fp);
    char out[1024] = {};
    if (fread(out, 1, sizeof(out) - 1, fp) == 0) {
      VLIBC_LOG(LOG_ERR, "fread failed");
      return -1;
    }
    return kestnvme::FeatureValueParse(out, pValue);
  } catch (...) {
    return -1;
  }
}
