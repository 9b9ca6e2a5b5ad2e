// Works out where an NVMe disk sits. Its slot entry from KESTNVMeSlotInfoGet says whether it is on
// the main board (PCIe slot 0) or on an adapter card. For a card, the "pci" section of the
// extension ports file maps keys "pci<n>" to PCI addresses. The first component of the disk's
// resolved /sys/block path that matches an address gives n. The card slot always comes from the
// slot entry, and the outputs are written only on success.
#define KEST_UNIT "nvme_dev_loc_get"
#include "nvme_internal.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

namespace kestnvme {

// On false, *hash and *keys may already hold allocations, so callers must take charge of both
// whatever the result, as PciSlotGet does.
bool PciPortsLoad(const char *szFile, VLIBCSzHash **hash, VLIBCSzList **keys) {
  *hash = VLIBCSzHashAlloc(1024);
  if (!*hash) {
    VLIBC_LOG(LOG_ERR, "fail to allocate pshPCIDeviceIds");
    return false;
  }
  *keys = VLIBCSzListAlloc(1024);
  if (!*keys) {
    VLIBC_LOG(LOG_ERR, "fail to allocate pslPCIKeys");
    return false;
  }
  // A file with no entries in its "pci" section counts as a failure.
  if (VLIBCFileGetSection(szFile, "pci", hash) < 1) {
    VLIBC_LOG(LOG_ERR, "fail to get all pci device Ids from %s", szFile);
    return false;
  }
  if (VLIBCSzHashEnumKey(*hash, keys) < 1) {
    VLIBC_LOG(LOG_ERR, "fail to enum all pci device ports");
    return false;
  }
  return true;
}

// strtok_r writes NULs into devPath, so the caller's buffer is split in place.
int PciSlotMatch(const VLIBCSzHash *hash, const VLIBCSzList *list, char *devPath, const char *name, int *pPciSlot) {
  char *save = nullptr;
  for (char *comp = strtok_r(devPath, "/", &save); comp; comp = strtok_r(nullptr, "/", &save)) {
    size_t len = strlen(comp);
    for (int i = 0; i < list->count; i++) {
      const char *key = VLIBCSzListGet(list, i);
      if (!key) {
        VLIBC_LOG(LOG_ERR, "fail to get pci device sequence");
        continue;
      }
      const char *value = VLIBCSzHashGetValue(hash, key);
      if (!value) {
        VLIBC_LOG(LOG_ERR, "find no pci device id");
        continue;
      }
      // The comparison uses the component's length, so a component matches any address that begins
      // with it. Components are tried from the root outward, so the match nearest the root wins.
      if (strncmp(value, comp, len) != 0) continue;
      // The matching key must read "pci" followed by a number, e.g. "pci2" gives 2. A match under
      // a key of any other shape fails the whole lookup instead of trying on.
      if (sscanf(key, "pci%d", pPciSlot) != 1) {
        VLIBC_LOG(LOG_ERR, "Fail to paring pci slot from %s", key);
        return -1;
      }
      return 0;
    }
  }
  VLIBC_LOG(LOG_ERR, "Can't get pci slot of %s", name);
  return -1;
}

}  // namespace kestnvme

namespace {

// PCIe slot of the disk: the first component of its sysfs path that is the
// address of a slot listed in extensionPorts.
int PciSlotGet(const char *name, int *pPciSlot) {
  VLIBCSzHash *hash = nullptr;
  VLIBCSzList *list = nullptr;
  bool loaded = kestnvme::PciPortsLoad(KESTNVME_EXTENSION_PORTS_FILE, &hash, &list);
  // Both are wrapped before the result is checked, so anything PciPortsLoad allocated before
  // failing still has an owner.
  vlibc::OwnedHash hashOwner(hash);
  vlibc::OwnedList listOwner(list);
  if (!loaded) return -1;

  char block[NVME_PATH_MAX];
  snprintf(block, sizeof(block), "/sys/block/%s", name);
  char real[PATH_MAX];
  // Resolving the /sys/block link yields the device's full sysfs path through its PCI bridges,
  // which is where the slot addresses appear.
  if (!realpath(block, real)) {
    VLIBC_LOG(LOG_ERR, "Fail to get real path of %s", block);
    return -1;
  }
  return kestnvme::PciSlotMatch(hash, list, real, name, pPciSlot);
}

}  // namespace

extern "C" KESTNVME_API int KESTNVMeDevLocGet(const char *szDev, int *pPciSlot, int *pCardSlot) {
  try {
    if (!szDev || !pPciSlot || !pCardSlot) {
      VLIBC_LOG(LOG_ERR, "Incorrect parameter");
      return -1;
    }
    const NVME_SLOT_INFO *slot = KESTNVMeSlotInfoGet(szDev);
    if (!slot) {
      VLIBC_LOG(LOG_ERR, "Failed to get slot informtion of %s", szDev);
      return -1;
    }
    // A disk on the main board needs no file lookup; its PCIe slot is reported as 0.
    if (slot->slotKind == KESTNVME_SLOT_KIND_ONBOARD) {
      *pPciSlot = 0;
      *pCardSlot = slot->cardSlot;
      return 0;
    }
    if (slot->slotKind != KESTNVME_SLOT_KIND_PCIE_CARD) {
      VLIBC_LOG(LOG_ERR, "Unknown PCI slot type.");
      return -1;
    }
    char name[NVME_PATH_MAX] = {};
    // This reduces the designation to the base disk name, e.g. /dev/nvme0n1p2 becomes nvme0n1, so
    // a partition resolves to its disk's /sys/block entry.
    if (KESTNVMeDevNameGet(szDev, name, sizeof(name)) < 0) {
      VLIBC_LOG(LOG_ERR, "Can't get the device name");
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
