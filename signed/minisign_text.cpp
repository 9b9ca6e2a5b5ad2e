#define KEST_UNIT "minisign_text"  // log unit: starts every log line of this file
#include "minisign_text.h"

#include <sodium.h>

namespace updt_minisign {

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

bool Base64Exact(const std::string &line, uint8_t *out, size_t len) {
  // One byte of room more than wanted: a longer encoding does not fit and is
  // refused instead of being cut.
  std::vector<uint8_t> buf(len + 1);
  size_t got = 0;
  const char *end = nullptr;
  if (sodium_base642bin(buf.data(), buf.size(), line.c_str(), line.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  if (end != line.c_str() + line.size() || got != len) return false;
  // Only the one canonical text of these bytes: libsodium's decoder takes
  // some other bytes for alphabet characters (0xAF decodes as '/') and
  // ignores the unused bits of the last character, so a changed line could
  // decode to the same signature.
  if (Base64(buf.data(), len) != line) return false;
  for (size_t i = 0; i < len; ++i) out[i] = buf[i];
  return true;
}

std::string Base64(const uint8_t *data, size_t len) {
  std::vector<char> buf(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(buf.data(), buf.size(), data, len, sodium_base64_VARIANT_ORIGINAL);
  return std::string(buf.data());
}

}  // namespace updt_minisign
