// Picks the slot table for a disk from the adapter card behind it and the platform model name. For
// cards A and B, the switch-port tables are used, with a variant when the model begins with
// "Orca60"; card A also has a variant chosen by VLIBCSupportM2AllDev. Without a card, the model is
// matched by prefix against the onboard rows, falling back to a one-entry table. The spec only
// points into these static tables, so it owns no memory and never needs freeing.
#define KEST_UNIT "nvme_model_spec_get"
#include "nvme_internal.h"

namespace {

// Positions on an adapter card: "04.0" and "05.0" are the switch's two
// downstream ports.
const NVME_SLOT_INFO kCardBOrca60[] = {{"04.0", 1, 2, 1}, {"05.0", 2, 2, 1}};
// The first field of each entry is the text that KESTNVMeSlotInfoGet looks for in the disk's
// PHYSDEVPATH line.
const NVME_SLOT_INFO kCardB[] = {{"04.0", 1, 3, 1}, {"05.0", 2, 3, 1}};
const NVME_SLOT_INFO kCardANotAllDev[] = {{"04.0", 1, 1, 1}, {"05.0", 2, 1, 1}};
const NVME_SLOT_INFO kCardAOrca60[] = {{"04.0", 1, 2, 1}, {"05.0", 2, 2, 1}};
const NVME_SLOT_INFO kCardA[] = {{"04.0", 1, 3, 1}, {"05.0", 2, 3, 1}};

// Positions on the main board.
const NVME_SLOT_INFO kLynx40[] = {{"0000:00:13.1", 1, 3, 2}, {"0000:00:13.2", 2, 3, 2}};
const NVME_SLOT_INFO kHeron8rack[] = {{"0000:00:03.2", 1, 3, 2}, {"0000:00:03.3", 2, 3, 2}};
const NVME_SLOT_INFO kOtter4[] = {{"0000:00:13.1", 1, 3, 2}, {"0000:00:13.2", 2, 3, 2}};
const NVME_SLOT_INFO kBadger5[] = {{"0000:00:13.2", 2, 3, 2}, {"0000:00:14.1", 1, 3, 2}};
const NVME_SLOT_INFO kStoat2[] = {{"0000:00:13.2", 2, 3, 2}, {"0000:00:14.1", 1, 3, 2}};
// Any other model: whatever PCIe slot the disk's path passes through.
const NVME_SLOT_INFO kOther[] = {{".", 1, 3, 1}};

// Each onboard table has two entries; the function relies on that when it sets count to 2.
struct ModelRow {
  const char *model;
  const NVME_SLOT_INFO *slots;
};
// Searched in order with a prefix test, so the first row whose name begins the model wins.
const ModelRow kOnboard[] = {
    {"Lynx40", kLynx40}, {"Heron8rack", kHeron8rack}, {"Otter4", kOtter4},
    {"Badger5", kBadger5}, {"Stoat2", kStoat2},
};

// Prefix test: "Orca60X" starts with "Orca60"; an empty name would match any model.
bool StartsWith(const char *model, const char *name) { return strncmp(model, name, strlen(name)) == 0; }

}  // namespace

extern "C" KESTNVME_API int KESTNVMeModelSpecGet(NVME_MODEL_SPEC *pSpec, const char *szDevName) {
  try {
    if (!pSpec || !szDevName) {
      VLIBC_LOG(LOG_ERR, "Bad paramter");
      return -1;
    }
    // Zeroed, so the buffer holds a terminated string even if the read leaves it short.
    char model[1024] = {};
    if (KESTNVMeModelNameGet(model, sizeof(model)) < 0) {
      VLIBC_LOG(LOG_ERR, "Failed to get model name");
      return -1;
    }
    // Cleared before selection, so a spec that is left untouched by a later return holds zeros.
    memset(pSpec, 0, sizeof(*pSpec));
    const NVME_SLOT_INFO *table = nullptr;
    // Two entries for every card and onboard table; only the kOther fallback sets 1.
    int count = 2;
    // A name without "nvc" or "nvme" returns KESTNVME_M2_CARD_BAD_DEV here and reaches the default
    // branch.
    switch (KESTM2CardModelGet(szDevName)) {
      case KESTNVME_M2_CARD_B:
        table = StartsWith(model, "Orca60") ? kCardBOrca60 : kCardB;
        break;
      case KESTNVME_M2_CARD_A:
        // When VLIBCSupportM2AllDev returns 0, the not-all-devices table is used whatever the
        // model.
        if (VLIBCSupportM2AllDev() == 0)
          table = kCardANotAllDev;
        else
          table = StartsWith(model, "Orca60") ? kCardAOrca60 : kCardA;
        break;
      case KESTNVME_M2_CARD_NONE:
        for (const ModelRow &row : kOnboard) {
          if (StartsWith(model, row.model)) {
            table = row.slots;
            break;
          }
        }
        if (!table) {
          table = kOther;
          count = 1;
        }
        break;
      // Covers KESTNVME_M2_CARD_BAD_DEV and any other value.
      default:
        VLIBC_LOG(LOG_ERR, "Do not support this device");
        return -1;
    }
    pSpec->cEntries = count;
    // Points into a static table that lives as long as the program.
    pSpec->pSlots = table;
    return 0;
  } catch (...) {
    return -1;
  }
}
