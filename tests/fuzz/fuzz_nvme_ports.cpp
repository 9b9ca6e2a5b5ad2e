#define KEST_UNIT "fuzz_nvme_ports"  // log unit of the library helpers this target includes
// extensionPorts and the PCIe slot lookup: the "pci" section of the file is
// loaded exactly when it has a key, and the slot found for a device path is
// the one of the first path component (from the root) that a port address
// begins with, keys taken in list order; a key that is not "pci<number>"
// ends the lookup with -1. Input: a mode byte, then either raw file content
// and a device path, or a port table and a path built from its addresses.
#include "fuzz_check.h"
#include "fuzz_kv_common.h"

#include "nvme_internal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Components(const std::string &path) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p <= path.size()) {
    size_t e = path.find('/', p);
    if (e == std::string::npos) e = path.size();
    if (e > p) out.push_back(path.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// The slot number of a key as "pci%d" reads it: false when it has none; n
// stays unset (and true) when the number does not fit an int.
bool SlotOf(const std::string &key, bool *fits, long *n) {
  if (key.compare(0, 3, "pci") != 0) return false;
  size_t p = 3;
  while (p < key.size() && (key[p] == ' ' || (key[p] >= '\t' && key[p] <= '\r'))) ++p;
  size_t q = p;
  if (q < key.size() && (key[q] == '+' || key[q] == '-')) ++q;
  if (q >= key.size() || key[q] < '0' || key[q] > '9') return false;
  errno = 0;
  long v = std::strtol(key.c_str() + p, nullptr, 10);
  *fits = errno == 0 && v >= INT_MIN && v <= INT_MAX;
  *n = v;
  return true;
}

std::string Word(FuzzedDataProvider &in, const char *chars, size_t max) {
  std::string s;
  size_t n = in.ConsumeIntegralInRange<size_t>(1, max);
  size_t k = std::strlen(chars);
  for (size_t i = 0; i < n; ++i) s += chars[in.ConsumeIntegralInRange<size_t>(0, k - 1)];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  FuzzedDataProvider in(data, size);
  std::string content, path;
  if (in.ConsumeBool()) {
    // A port table and a sysfs path through some of its addresses.
    std::vector<std::string> addrs;
    content = in.ConsumeBool() ? "[other]\npci9=0000:00:01.0\n" : "";
    content += "[pci]\n";
    int rows = in.ConsumeIntegralInRange(0, 8);
    for (int r = 0; r < rows; ++r) {
      std::string addr = "0000:" + Word(in, "0123456789abcdef", 2) + ":" + Word(in, "0123456789abcdef", 2) + "." +
                         Word(in, "01234567", 1);
      addrs.push_back(addr);
      content += (in.ConsumeIntegralInRange(0, 7) == 0 ? std::string("slot") : std::string("pci")) +
                 std::to_string(in.ConsumeIntegralInRange(0, 12)) + "=" + addr + "\n";
    }
    path = "/sys/devices";
    int comps = in.ConsumeIntegralInRange(0, 6);
    for (int c = 0; c < comps; ++c) {
      if (!addrs.empty() && in.ConsumeBool()) {
        const std::string &a = addrs[in.ConsumeIntegralInRange<size_t>(0, addrs.size() - 1)];
        path += "/" + a.substr(0, in.ConsumeIntegralInRange<size_t>(1, a.size()));
      } else {
        path += "/" + Word(in, "0123456789abcdef:.pcinvme", 12);
      }
    }
    path += "/nvme/nvme0/nvme0n1";
  } else {
    path = in.ConsumeRandomLengthString(256);
    path = path.c_str();
    content = in.ConsumeRemainingBytesAsString();
  }
  fuzzkv::WriteScratch(reinterpret_cast<const unsigned char *>(content.data()), content.size());
  const char *file = fuzzkv::ScratchPath().c_str();

  VLIBCSzHash *hash = nullptr;
  VLIBCSzList *keys = nullptr;
  const bool loaded = kestnvme::PciPortsLoad(file, &hash, &keys);
  vlibc::OwnedHash hashOwner(hash);
  vlibc::OwnedList keysOwner(keys);

  // The section as the key-value reader gives it.
  VLIBCSzHash *ref = VLIBCSzHashAlloc(0);
  CHECK(ref != nullptr);
  const int got = VLIBCFileGetSection(file, "pci", &ref);
  vlibc::OwnedHash refOwner(ref);
  CHECK(loaded == (got >= 1));
  if (!loaded) return 0;
  // One key per name; got counts the key lines, repeated names included.
  CHECK(keys->count == hash->count && hash->count == ref->count && hash->count <= got);

  // The model: first component, then keys in list order.
  bool matched = false, parses = false, fits = false;
  long slot = 0;
  for (const std::string &comp : Components(path)) {
    for (int i = 0; i < keys->count && !matched; i++) {
      const char *key = VLIBCSzListGet(keys, i);
      CHECK(key != nullptr);
      const char *value = VLIBCSzHashGetValue(hash, key);
      CHECK(value != nullptr && VLIBCSzHashGetValue(ref, key) != nullptr &&
            std::strcmp(value, VLIBCSzHashGetValue(ref, key)) == 0);
      if (std::strncmp(value, comp.c_str(), comp.size()) != 0) continue;
      matched = true;
      parses = SlotOf(key, &fits, &slot);
    }
    if (matched) break;
  }
  std::string copy = path;
  int pciSlot = -12345;
  const int rc = kestnvme::PciSlotMatch(hash, keys, &copy[0], "nvme0n1", &pciSlot);
  if (!matched || !parses) {
    CHECK(rc == -1);
  } else {
    CHECK(rc == 0);
    if (fits) CHECK(pciSlot == slot);
  }
  return 0;
}
