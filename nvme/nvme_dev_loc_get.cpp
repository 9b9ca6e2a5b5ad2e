#define KEST_UNIT "nvme_dev_loc_get"  // log unit: starts every log line of this file
#include "nvme_internal.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

namespace {

struct HashFree {
  void operator()(VLIBCSzHash *h) const { VLIBCSzHashFree(h); }
};
struct ListFree {
  void operator()(VLIBCSzList *l) const { VLIBCSzListFree(l); }
};

// PCIe slot of the disk: the first component of its sysfs path that is the
// address of a slot listed in extensionPorts.
int PciSlotGet(const char *name, int *pPciSlot) {
  VLIBCSzHash *rawHash = VLIBCSzHashAlloc(1024);
  if (!rawHash) {
    NVME_LOG("fail to allocate pshPCIDeviceIds");
    return -1;
  }
  std::unique_ptr<VLIBCSzHash, HashFree> hashOwner(rawHash);
  VLIBCSzList *rawList = VLIBCSzListAlloc(1024);
  if (!rawList) {
    NVME_LOG("fail to allocate pslPCIKeys");
    return -1;
  }
  std::unique_ptr<VLIBCSzList, ListFree> listOwner(rawList);

  VLIBCSzHash *hash = hashOwner.release();
  int got = VLIBCFileGetSection(KESTNVME_EXTENSION_PORTS_FILE, "pci", &hash);
  hashOwner.reset(hash);
  if (got < 1) {
    NVME_LOG("fail to get all pci device Ids from %s", KESTNVME_EXTENSION_PORTS_FILE);
    return -1;
  }
  VLIBCSzList *list = listOwner.release();
  int keys = VLIBCSzHashEnumKey(hash, &list);
  listOwner.reset(list);
  if (keys < 1) {
    NVME_LOG("fail to enum all pci device ports");
    return -1;
  }

  char block[NVME_PATH_MAX];
  snprintf(block, sizeof(block), "/sys/block/%s", name);
  char real[PATH_MAX];
  if (!realpath(block, real)) {
    NVME_LOG("Fail to get real path of %s", block);
    return -1;
  }
  char *save = nullptr;
  for (char *comp = strtok_r(real, "/", &save); comp; comp = strtok_r(nullptr, "/", &save)) {
    size_t len = strlen(comp);
    for (int i = 0; i < list->count; i++) {
      const char *key = VLIBCSzListGet(list, i);
      if (!key) {
        NVME_LOG("fail to get pci device sequence");
        continue;
      }
      const char *value = VLIBCSzHashGetValue(hash, key);
      if (!value) {
        NVME_LOG("find no pci device id");
        continue;
      }
      if (strncmp(value, comp, len) != 0) continue;
      if (sscanf(key, "pci%d", pPciSlot) != 1) {
        NVME_LOG("Fail to paring pci slot from %s", key);
        return -1;
      }
      return 0;
    }
  }
  NVME_LOG("Can't get pci slot of %s", name);
  return -1;
}

}  // namespace

extern "C" KESTNVME_API int KESTNVMeDevLocGet(const char *szDev, int *pPciSlot, int *pCardSlot) {
  try {
    if (!szDev || !pPciSlot || !pCardSlot) {
      NVME_LOG("Incorrect parameter");
      return -1;
    }
    const NVME_SLOT_INFO *slot = KESTNVMeSlotInfoGet(szDev);
    if (!slot) {
      NVME_LOG("Failed to get slot informtion of %s", szDev);
      return -1;
    }
    if (slot->slotKind == KESTNVME_SLOT_KIND_ONBOARD) {
      *pPciSlot = 0;
      *pCardSlot = slot->cardSlot;
      return 0;
    }
    if (slot->slotKind != KESTNVME_SLOT_KIND_PCIE_CARD) {
      NVME_LOG("Unknown PCI slot type.");
      return -1;
    }
    char name[NVME_PATH_MAX] = {};
    if (KESTNVMeDevNameGet(szDev, name, sizeof(name)) < 0) {
      NVME_LOG("Can't get the device name");
      return -1;
    }
    int pciSlot = 0;
    if (PciSlotGet(name, &pciSlot) < 0) return -1;
    *pPciSlot = pciSlot;
    *pCardSlot = slot->cardSlot;
    return 0;
  } catch (...) {
    return -1;
  }
}
