// Copies the first line of the hardware version file into the caller's buffer, cut before any "-j"
// and without a trailing newline; returns 0, or -1 on failure.
#define KEST_UNIT "nvme_model_name_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API int KESTNVMeModelNameGet(char *szBuf, int cbBuf) {
  if (!szBuf || cbBuf <= 0) {
    VLIBC_LOG(LOG_ERR, "Incorrect parameter");
    return -1;
  }
  vlibc::UniqueFile f(fopen(KESTNVME_HW_VERSION_FILE, "r"));
  if (!f) {
    VLIBC_LOG(LOG_ERR, "Unable to open file %s", KESTNVME_HW_VERSION_FILE);
    return -1;
  }
  if (!VLIBCFgets(szBuf, cbBuf, f.get())) {
    VLIBC_LOG(LOG_ERR, "Can't get the model name");
    return -1;
  }
  // Drops everything from the first "-j" onward, so "ABC-j2\n" becomes "ABC".
  char *cut = strstr(szBuf, "-j");
  if (cut) *cut = '\0';
  size_t len = strlen(szBuf);
  // Only a line that had no "-j" can still end in the newline here.
  if (len > 0 && szBuf[len - 1] == '\n') szBuf[len - 1] = '\0';
  return 0;
}
