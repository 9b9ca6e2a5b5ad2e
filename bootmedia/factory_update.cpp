// Only logs the hardware model, or that it could not be read, and always returns 0.
#define KEST_UNIT "updater"
// Factory partition step of the update.
#include "updt_log.h"
#include "kest_factory.h"

#include <syslog.h>

int KESTFactoryUpdate(void) {
  char model[32];
  if (KESTHWVersionGet(model, sizeof(model)) != 0) {
    UPDT_LOG("Failed to get HW version");
  } else {
    UPDT_LOG("This model %s needs no factory upgrade", model);
  }
  return 0;
}
