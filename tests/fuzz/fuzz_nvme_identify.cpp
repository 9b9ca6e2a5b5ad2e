#define KEST_UNIT "fuzz_nvme_identify"  // log unit of the library helpers this target includes
// Identify Controller decoding: serial number, firmware revision and model
// number come out as the field's text up to its first NUL, cut to the
// caller's buffer, terminated, and nothing is written past the buffer.
#include "fuzz_check.h"

#include "nvme_internal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kGuard = 0x7f;

// Text of a field of the Identify Controller data as the caller must see it.
std::string Field(const unsigned char *id, size_t offset, size_t len, int size) {
  std::string s(reinterpret_cast<const char *>(id + offset), len);
  s = s.substr(0, s.find('\0'));
  return s.substr(0, static_cast<size_t>(size - 1));
}

// A buffer of size bytes followed by guard bytes.
struct Guarded {
  explicit Guarded(int size) : size(size), bytes(static_cast<size_t>(size) + 16, kGuard) {}
  char *data() { return bytes.data(); }
  void Check(const std::string &want) const {
    for (size_t i = static_cast<size_t>(size); i < bytes.size(); ++i) CHECK(bytes[i] == static_cast<char>(kGuard));
    CHECK(std::memchr(bytes.data(), '\0', static_cast<size_t>(size)) != nullptr);
    CHECK(want == bytes.data());
  }
  int size;
  std::vector<char> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  FuzzedDataProvider in(data, size);
  const int cbFirm = in.ConsumeIntegralInRange(1, 48);
  const int cbSerial = in.ConsumeIntegralInRange(1, 48);
  const int cbModel = in.ConsumeIntegralInRange(1, 64);
  // The answer as the tool gives it: exactly 4096 bytes, here zero-padded.
  std::vector<unsigned char> id(KESTNVME_IDENTIFY_CTRL_SIZE, 0);
  std::vector<unsigned char> rest = in.ConsumeRemainingBytes<unsigned char>();
  if (!rest.empty()) std::memcpy(id.data(), rest.data(), std::min(rest.size(), id.size()));

  Guarded firm(cbFirm), serial(cbSerial), model(cbModel);
  kestnvme::IdentifySerialFirm(id.data(), firm.data(), cbFirm, serial.data(), cbSerial);
  kestnvme::IdentifyModel(id.data(), model.data(), cbModel);
  serial.Check(Field(id.data(), 4, 20, cbSerial));
  firm.Check(Field(id.data(), 64, 8, cbFirm));
  model.Check(Field(id.data(), 24, 40, cbModel));
  return 0;
}
