// Reports a refused patch: the reason goes to the system log and the update log, while only the
// fixed sentence reaches the user through the message file. A failed write of that file is logged,
// and the progress record is still written.
#define KEST_UNIT "signed_run"  // log unit: starts every log line of this file
#include "refusal_report.h"

#include "updt_exit.h"
#include "updt_log.h"
#include "updt_report.h"

#include <kestcore.h>

namespace updt_signed {

void RefusalReport(const std::string &why, const char *sentence) {
  UPDT_LOG("the update patch is refused: %s", why.c_str());
  UPDTLogWrite(("The update patch is refused: " + why).c_str());
  UpdtTmpKvFile message(UPDT_MESSAGE_FILE, true);
  if (message.Set("extramsg", sentence, "%s=\"%s\"\n") < 0) {
    UPDT_LOG("Failed to VLIBCFileSetKeyValue[" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
  }
  UPDTProgressWrite('A', -UPDT_EXIT_PATCH_REFUSED);
}

}  // namespace updt_signed
