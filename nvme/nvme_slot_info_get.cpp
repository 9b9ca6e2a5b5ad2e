// Finds the slot entry that describes a disk. The disk name is resolved, the slot table is chosen
// by KESTNVMeModelSpecGet, and the first entry whose pattern occurs in the PHYSDEVPATH line of the
// disk's uevent file is returned. The result points into the static tables; nullptr on any failure
// or when no entry matches.
#define KEST_UNIT "nvme_slot_info_get"
#include "nvme_internal.h"

extern "C" KESTNVME_API const NVME_SLOT_INFO *KESTNVMeSlotInfoGet(const char *szDev) {
  try {
    char name[NVME_PATH_MAX] = {};
    if (KESTNVMeDevNameGet(szDev, name, sizeof(name)) < 0) {
      VLIBC_LOG(LOG_ERR, "Can't get the device name");
      return nullptr;
    }
    NVME_MODEL_SPEC model;
    if (KESTNVMeModelSpecGet(&model, name) < 0) {
      VLIBC_LOG(LOG_ERR, "Failed to get model specification");
      return nullptr;
    }
    char path[NVME_PATH_MAX];
    vlibc::UniqueFile f(
        fopen(snprintf(path, sizeof(path), "%s/%s/uevent", "/sys/block", name) < (int)sizeof(path) ? path : "", "r"));
    if (!f) {
      VLIBC_LOG(LOG_ERR, "Can't open file %s", path);
      return nullptr;
    }
    char line[NVME_PATH_MAX];
    bool found = false;
    // Stops at the first line that contains PHYSDEVPATH, and line keeps that text for the search
    // below.
    while (VLIBCFgets(line, sizeof(line), f.get())) {
      if (strstr(line, "PHYSDEVPATH")) {
        found = true;
        break;
      }
    }
    if (!found) {
      VLIBC_LOG(LOG_ERR, "Fail to read PHYSDEVPATH from %s", path);
      return nullptr;
    }
    // Table order decides ties; the fallback pattern "." matches any line containing a dot.
    for (int i = 0; i < model.cEntries; i++) {
      if (strstr(line, model.pSlots[i].szPattern)) return &model.pSlots[i];
    }
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}
