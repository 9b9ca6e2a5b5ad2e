#define KEST_UNIT "fuzz_nvme_vendor"  // log unit of the library helpers this target includes
// Vendor names file lookup (pci_vendor_ids.conf) with the vendor id of the
// Identify Controller data. Input: a mode byte, the vendor id, the buffer
// size, then either the file's raw content or a table to write.
// Raw content: the answer agrees with the key-value reader (found: the value,
// terminated, within the buffer; absent: the buffer untouched; too long: the
// buffer cleared and -1). Written table: the first row of the id comes back.
#include "fuzz_check.h"
#include "fuzz_kv_common.h"

#include "nvme_internal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUntouched = 0x55;

// The file's key for a vendor id: "%#x" ("0" for 0, else "0x" and lower-case hex).
std::string Key(unsigned vid) {
  if (vid == 0) return "0";
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (; vid; vid >>= 4) s.insert(s.begin(), kHex[vid & 15]);
  return "0x" + s;
}

// A vendor name as the platform writes it: no blanks at either end, no
// quote, "=", NUL or line break.
std::string Name(FuzzedDataProvider &in) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,-&()/'";
  std::string s;
  size_t n = in.ConsumeIntegralInRange<size_t>(1, 40);
  for (size_t i = 0; i < n; ++i) s += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof(kChars) - 2)];
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s.empty() ? "X" : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  FuzzedDataProvider in(data, size);
  const bool table = in.ConsumeBool();
  const unsigned vid = in.ConsumeIntegral<uint16_t>();
  const int cb = in.ConsumeIntegralInRange(1, 64);
  const std::string key = Key(vid);

  std::string content, expect;  // expect: the name of the id's first row
  bool listed = false;
  if (table) {
    int rows = in.ConsumeIntegralInRange(0, 12);
    for (int r = 0; r < rows; ++r) {
      unsigned v = in.ConsumeBool() ? vid : in.ConsumeIntegral<uint16_t>();
      std::string name = Name(in);
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: content += Key(v) + "=" + name + "\n"; break;
        case 1: content += Key(v) + "=\"" + name + "\"\n"; break;
        case 2: content += Key(v) + " = " + name + "\n"; break;
        default: content += "# " + Key(v) + "=" + name + "\n"; continue;  // a comment
      }
      if (v == vid && !listed) {
        listed = true;
        expect = name;
      }
    }
  } else {
    content = in.ConsumeRemainingBytesAsString();
  }
  fuzzkv::WriteScratch(reinterpret_cast<const unsigned char *>(content.data()), content.size());
  const char *path = fuzzkv::ScratchPath().c_str();

  unsigned char id[KESTNVME_IDENTIFY_CTRL_SIZE] = {};
  id[0] = vid & 0xff;
  id[1] = vid >> 8;
  std::vector<char> buf(static_cast<size_t>(cb) + 8, kUntouched);
  const int rc = kestnvme::VendorNameLookup(path, id, buf.data(), cb);
  for (size_t i = static_cast<size_t>(cb); i < buf.size(); ++i) CHECK(buf[i] == kUntouched);

  // The key-value reader's answer for the same key.
  const int need = VLIBCFileGetKeyValue(path, key.c_str(), nullptr, 0, 0);
  CHECK(need >= 0);
  if (table) CHECK(listed ? need == static_cast<int>(expect.size()) + 1 : need == 0);
  if (need == 0) {
    CHECK(rc == 0);
    for (int i = 0; i < cb; ++i) CHECK(buf[i] == kUntouched);
  } else if (need > cb) {
    CHECK(rc == -1);
    for (int i = 0; i < cb; ++i) CHECK(buf[i] == 0);
  } else {
    CHECK(rc == 0);
    std::vector<char> ref(static_cast<size_t>(need));
    CHECK(VLIBCFileGetKeyValue(path, key.c_str(), ref.data(), need, 0) == need);
    CHECK(std::strlen(buf.data()) == static_cast<size_t>(need - 1) && std::strcmp(buf.data(), ref.data()) == 0);
    CHECK(std::strchr(buf.data(), '\n') == nullptr);
    if (table) CHECK(expect == buf.data());
  }
  return 0;
}
