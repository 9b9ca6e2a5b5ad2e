// Identifies which M.2 adapter card, if any, a block device sits behind. The designation is
// reduced to its base name, resolved through /sys/block to its real sysfs path, and that path is
// cut back by a fixed number of components to reach the switch's folder. There the vendor and
// device attributes are compared, and one 32-bit word of the config space is masked and shifted.
// The first record in kCards whose strap value matches gives the card id. The exported entry point
// turns any exception into KESTNVME_M2_CARD_NONE.
#define KEST_UNIT "nvme_m2_adapter_card"
#include "nvme_internal.h"

#include <limits.h>
#include <stdlib.h>

namespace {

// The maker's two M.2 adapter cards carry the same PCIe switch; a strap in
// its configuration space tells them apart.
struct M2CardRecord {
  // Returned by CardModel when this record matches.
  int cardId;
  int stripForNvc;   // path components from the disk up to the switch
  // Components to strip when the base name contains "nvme" instead of "nvc".
  int stripForNvme;
  const char *vendor;
  const char *device;
  // Byte offset of a little-endian word in the switch's config file. The bits kept by mask,
  // shifted right by shift, must equal expected; mask 0x780 with shift 7 leaves a 4-bit value from
  // bits 7 to 10.
  long offset;
  unsigned mask;
  int shift;
  unsigned expected;
};

const M2CardRecord kCards[] = {
    {KESTNVME_M2_CARD_A, 8, 5, "0x111d", "0x806e", 0x420, 0x780, 7, 0},
    {KESTNVME_M2_CARD_B, 8, 5, "0x111d", "0x806e", 0x420, 0x780, 7, 1},
};

// First word of a sysfs attribute, at most 31 characters.
bool ReadWord(const char *dir, const char *attr, char (&word)[32]) {
  char path[NVME_PATH_MAX];
  // Cleared first, so a failed read leaves an empty word.
  word[0] = '\0';
  // snprintf returning at least the buffer size means the path was truncated, so the read is
  // refused.
  if (snprintf(path, sizeof(path), "%s/%s", dir, attr) >= (int)sizeof(path)) return false;
  vlibc::UniqueFile f(fopen(path, "r"));
  return f && fscanf(f.get(), "%31s", word) == 1;
}

bool SwitchMatches(const char *dir, const M2CardRecord &rec) {
  char vendor[32], device[32];
  // Compares only the record's length, so file text that begins with the id (such as a longer
  // token) also matches.
  if (!ReadWord(dir, "vendor", vendor) || strncmp(vendor, rec.vendor, strlen(rec.vendor)) != 0) return false;
  if (!ReadWord(dir, "device", device) || strncmp(device, rec.device, strlen(rec.device)) != 0) return false;
  char path[NVME_PATH_MAX];
  if (snprintf(path, sizeof(path), "%s/config", dir) >= (int)sizeof(path)) return false;
  vlibc::UniqueFile f(fopen(path, "r"));
  if (!f) {
    VLIBC_LOG(LOG_ERR, "%s could not be opened", path);
    return false;
  }
  if (fseek(f.get(), rec.offset, SEEK_SET) != 0) {
    VLIBC_LOG(LOG_ERR, "fseek failed");
    return false;
  }
  unsigned char b[4];
  if (fread(b, 1, sizeof(b), f.get()) != sizeof(b)) {
    VLIBC_LOG(LOG_ERR, "fscanf failed");
    return false;
  }
  // b[3] is widened to unsigned before its shift, so a set top bit lands in bit 31 of an unsigned
  // value.
  unsigned value = b[0] | (b[1] << 8) | (b[2] << 16) | ((unsigned)b[3] << 24);
  // Example: bytes 80 00 00 00 give 0x80, and (0x80 & 0x780) >> 7 = 1, which matches card B's
  // expected value.
  return ((value & rec.mask) >> rec.shift) == rec.expected;
}

// Returns KESTNVME_M2_CARD_BAD_DEV for a null name or one without "nvc" or "nvme", and
// KESTNVME_M2_CARD_NONE when nothing resolves or matches.
int CardModel(const char *szDev) {
  if (!szDev) {
    VLIBC_LOG(LOG_ERR, "Bad Parameters");
    return KESTNVME_M2_CARD_BAD_DEV;
  }
  if (!strstr(szDev, "nvc") && !strstr(szDev, "nvme")) return KESTNVME_M2_CARD_BAD_DEV;

  const char *rest = strncmp(szDev, "/dev/", 5) == 0 ? szDev + 5 : szDev;
  char name[NVME_PATH_MAX];
  // Cuts at the first 'p' to drop a partition suffix, so "nvme0n1p2" becomes "nvme0n1"; a name
  // that starts with 'p' has nothing left and is refused.
  const char *p = strchr(rest, 'p');
  if (p) {
    if (p == rest) {
      VLIBC_LOG(LOG_ERR, "Failed to parse device name from %s", szDev);
      return KESTNVME_M2_CARD_NONE;
    }
    snprintf(name, sizeof(name), "%.*s", (int)(p - rest), rest);
  } else {
    snprintf(name, sizeof(name), "%s", rest);
  }

  char block[NVME_PATH_MAX];
  if (snprintf(block, sizeof(block), "/sys/block/%s", name) >= (int)sizeof(block)) return KESTNVME_M2_CARD_NONE;
  for (const M2CardRecord &rec : kCards) {
    char real[PATH_MAX];
    // Resolved afresh for each record, because the stripping below truncates real in place.
    if (!realpath(block, real)) {
      VLIBC_LOG(LOG_ERR, "Fail to get real path of %s", block);
      continue;
    }
    int strip;
    // A base name containing neither marker skips the record.
    if (strstr(name, "nvc"))
      strip = rec.stripForNvc;
    else if (strstr(name, "nvme"))
      strip = rec.stripForNvme;
    else
      continue;
    bool ok = true;
    // Each pass ends the string at its last '/', dropping one trailing component.
    for (int i = 0; i < strip; i++) {
      char *slash = strrchr(real, '/');
      if (!slash) {
        ok = false;
        break;
      }
      *slash = '\0';
    }
    // A path with fewer components than strip skips the record.
    if (!ok) continue;
    // Both records share vendor, device, offset and mask, so only the strap value decides between
    // them; the first match wins.
    if (SwitchMatches(real, rec)) return rec.cardId;
  }
  return KESTNVME_M2_CARD_NONE;
}

}  // namespace

// Catches everything so that no C++ exception crosses the C boundary.
extern "C" KESTNVME_API int KESTM2CardModelGet(const char *szDev) {
  try {
    return CardModel(szDev);
  } catch (...) {
    return KESTNVME_M2_CARD_NONE;
  }
}
