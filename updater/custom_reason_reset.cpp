// Walks every service that KESTServiceIsPackage reports as a package, reads its custom list, drops
// the "kos-upgrade" entry when present and writes the list back. A failure for one service is
// logged and the walk goes on to the next.
#define KEST_UNIT "updater"
// The failure tail's reset of the package services' custom lists.
#include "updt_log.h"
#include "updt_sequence.h"

#include <kestcore.h>
#include <kestcore/unit.hpp>
#include <keststorage.h>

// Removes "kos-upgrade" from the custom list of every package service.
void UPDTCustomReasonReset(void) {
  VLIBCSzList *services = VLIBCSzListAlloc(1024);
  VLIBCSzList *custom = VLIBCSzListAlloc(1024);
  if (services == nullptr || custom == nullptr) {
    UPDT_LOG("Failed to alloc list [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
  } else if (KESTServiceEnum(&services) < 0) {
    UPDT_LOG("Failed to enum service [" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
  } else {
    for (int i = 0; i < services->count; ++i) {
      const char *svc = VLIBCSzListGet(services, i);
      if (svc == nullptr || KESTServiceIsPackage(svc) != 1) continue;
      // The one list is reused for every service, so it is emptied before each read.
      VLIBCSzListClear(custom);
      if (KESTServiceCfgConfigInfoGet(svc, SERVICECFG_INFO_CUSTOM, &custom) < 0) {
        UPDT_LOG("Failed to get info of %s [" VLIBC_ERR_FMT "]", svc, VLIBC_ERR_ARGS);
        continue;
      }
      int idx = VLIBCSzListFind(custom, "kos-upgrade");
      // The list is written back even when it had no such entry.
      if (idx >= 0) VLIBCSzListRemove(custom, idx);
      if (KESTServiceCfgConfigInfoSet(svc, SERVICECFG_INFO_CUSTOM, custom) < 0) {
        UPDT_LOG("Failed to reset %s [" VLIBC_ERR_FMT "]", svc, VLIBC_ERR_ARGS);
      }
    }
  }
  VLIBCSzListFree(custom);
  VLIBCSzListFree(services);
}

