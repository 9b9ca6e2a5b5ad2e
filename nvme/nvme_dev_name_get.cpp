// Strips an optional "/dev/" prefix and cuts the name at its first 'p', so /dev/nvme0n1p2 and
// nvme0n1 both give nvme0n1.
#define KEST_UNIT "nvme_dev_name_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeDevNameGet(const char *szPath, char *szDevName, int cbDevName) {
  if (!szPath || !szDevName || cbDevName <= 0) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  size_t len = strlen(szPath);
  // The buffer must hold the whole input plus its terminator, even though the result is never
  // longer than the input.
  if ((size_t)cbDevName < len + 1) {
    VLIBC_LOG(LOG_ERR, "cbDevName should be longer than string length of szPath");
    return -1;
  }
  const char *rest = szPath;
  // Only "/dev/" with its slash is stripped; "/devx" is kept as it is.
  if (strncmp(rest, "/dev", 4) == 0 && rest[4] == '/') rest += 5;
  const char *p = strchr(rest, 'p');
  if (!p) {
    memcpy(szDevName, rest, strlen(rest) + 1);
    return 0;
  }
  // A name that begins with 'p' would give an empty result, so it fails.
  if (p == rest) {
    VLIBC_LOG(LOG_ERR, "Failed to parse device name from %s", szPath);
    return -1;
  }
  size_t n = (size_t)(p - rest);
  memcpy(szDevName, rest, n);
  szDevName[n] = '\0';
  return 0;
}
