#define KEST_UNIT "fuzz_nvme_smart"  // log unit of the library helpers this target includes
// SMART / Health log decoding: the 17 texts come in page order, each reads
// back as the field it was made from (counters exactly up to 2^64 and as the
// nearest long double above), the single-value getters agree with the texts,
// and the list is freed without a leak.
#include "fuzz_check.h"

#include "nvme_internal.h"

#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kNames[] = {
    "Critical Warning", "Temperature", "Available Spare", "Available Spare Threshold", "Percentage Used",
    "Data Units Read", "Data Units Written", "Host Read Commands", "Host Write Commands",
    "Controller Busy Time", "Power Cycles", "Power On Hours", "Unsafe Shutdowns", "Media errors",
    "Number of error log entries", "Warning Temperature Time", "Critical Composite Temperature Time",
};

bool Digits(const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

uint64_t Le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A 16-byte counter's text: decimal digits; exact when the counter fits in
// 64 bits, otherwise the decimal form of toDouble's value.
void CheckCounter(const unsigned char *p, const std::string &text) {
  CHECK(Digits(text));
  CHECK(text.size() == 1 || text[0] != '0');
  long double value = toDouble(p);
  CHECK(value >= 0);
  if (Le(p + 8, 8) == 0) {
    errno = 0;
    unsigned long long got = std::strtoull(text.c_str(), nullptr, 10);
    CHECK(errno == 0 && got == Le(p, 8));
  } else {
    CHECK(value >= 18446744073709551616.0L);
    CHECK(std::strtold(text.c_str(), nullptr) == value);
  }
  CHECK(text.size() <= 39);  // 2^128 has 39 digits
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  std::vector<unsigned char> log(KESTNVME_SMART_LOG_SIZE, 0);
  std::memcpy(log.data(), data, std::min(size, log.size()));

  NVME_SMART_INFO_LIST *list = nullptr;
  CHECK(kestnvme::SmartInfoBuild(log.data(), &list) == 0);
  std::vector<std::string> values;
  int i = 0;
  for (NVME_SMART_INFO_LIST *n = list; n; n = n->pNext, ++i) {
    CHECK(i < 17);
    CHECK(std::strcmp(n->szName, kNames[i]) == 0);
    values.push_back(n->szValue);
  }
  CHECK(i == 17);
  KESTNVMeSmartInfoFree(list);

  // Critical Warning "%#x": "0" or "0x<hex>".
  const int warning = kestnvme::SmartCriticalWarning(log.data());
  CHECK(warning == log[0]);
  CHECK(std::strtoul(values[0].c_str(), nullptr, 16) == static_cast<unsigned long>(warning));
  CHECK(warning == 0 ? values[0] == "0" : values[0].compare(0, 2, "0x") == 0);
  // Temperature: kelvin minus 273, wrapping below 273 K in the text only.
  const unsigned kelvin = log[1] | (log[2] << 8);
  const int celsius = kestnvme::SmartTemperatureCelsius(log.data());
  CHECK(celsius == static_cast<int>(kelvin) - 273);
  CHECK(values[1].size() > 2 && values[1].compare(values[1].size() - 2, 2, " C") == 0);
  const std::string deg = values[1].substr(0, values[1].size() - 2);
  CHECK(Digits(deg));
  CHECK(std::strtoul(deg.c_str(), nullptr, 10) == static_cast<unsigned>(kelvin - 273u));
  if (kelvin >= 273) CHECK(std::strtol(deg.c_str(), nullptr, 10) == celsius);
  // Percentages.
  CHECK(kestnvme::SmartAvailableSpare(log.data()) == log[3]);
  for (int k = 0; k < 3; ++k) {
    const std::string &v = values[2 + k];
    CHECK(v.size() >= 2 && v.back() == '%' && Digits(v.substr(0, v.size() - 1)));
    CHECK(std::strtoul(v.c_str(), nullptr, 10) == log[3 + k]);
  }
  // 128-bit counters from byte 32 on, 16 bytes apart.
  for (int k = 0; k < 10; ++k) CheckCounter(log.data() + 32 + 16 * k, values[5 + k]);
  // 32-bit temperature times.
  CHECK(Digits(values[15]) && std::strtoull(values[15].c_str(), nullptr, 10) == Le(log.data() + 192, 4));
  CHECK(Digits(values[16]) && std::strtoull(values[16].c_str(), nullptr, 10) == Le(log.data() + 196, 4));
  return 0;
}
