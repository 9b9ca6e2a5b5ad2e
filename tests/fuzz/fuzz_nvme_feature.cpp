#define KEST_UNIT "fuzz_nvme_feature"  // log unit of the library helpers this target includes
// get-feature answers: the value is the hexadecimal number after the first
// "value:" of the text the library reads (at most 1023 bytes, up to the
// first NUL). Checked against a model of that rule; a value is only ever
// reported when the answer shows one that fits the interface's non-negative
// int.
#include "fuzz_check.h"

#include "nvme_internal.h"

#include <syslog.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// -1: no value shown; -2: a value that does not fit; else the value.
long long Model(const std::string &text) {
  size_t at = text.find("value:");
  if (at == std::string::npos) return -1;
  size_t p = at + 6;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  if (p + 2 < text.size() && text[p] == '0' && (text[p + 1] | 0x20) == 'x' && HexDigit(text[p + 2]) >= 0) p += 2;
  if (p >= text.size() || HexDigit(text[p]) < 0) return -1;
  long long v = 0;
  for (; p < text.size() && HexDigit(text[p]) >= 0; ++p) {
    v = v * 16 + HexDigit(text[p]);
    if (v > INT_MAX) return -2;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  // What the library reads from the tool: up to 1023 bytes into a zeroed buffer.
  char out[1024] = {};
  std::memcpy(out, data, std::min(size, sizeof(out) - 1));
  const std::string text(out);

  int value = -12345;
  const int rc = kestnvme::FeatureValueParse(out, &value);
  const long long want = Model(text);
  if (want < 0) {
    CHECK(rc == -1 && value == -12345);
  } else {
    CHECK(rc == 0 && value == want);
  }
  return 0;
}
