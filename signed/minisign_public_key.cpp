#define KEST_UNIT "minisign_public_key"  // log unit: starts every log line of this file
#include "updt_minisign.h"

#include "minisign_text.h"

#include <cstring>

using namespace updt_minisign;

bool UPDTMinisignPublicKeyParse(const std::string &text, UpdtMinisignPublicKey *key) {
  std::vector<std::string> lines = Lines(text);
  // Either the file (comment line, key line, nothing else but empty lines)
  // or the bare key line.
  size_t at = 0;
  if (!lines.empty() && lines[0].compare(0, std::strlen(kUntrusted), kUntrusted) == 0) at = 1;
  if (at >= lines.size()) return false;
  for (size_t i = at + 1; i < lines.size(); ++i)
    if (!lines[i].empty()) return false;
  uint8_t raw[42];
  if (!Base64Exact(lines[at], raw, sizeof(raw))) return false;
  if (raw[0] != 'E' || raw[1] != 'd') return false;
  std::memcpy(key->keyId, raw + 2, 8);
  std::memcpy(key->pk, raw + 10, 32);
  return true;
}

std::string UPDTMinisignPublicKeyLine(const UpdtMinisignPublicKey &key) {
  uint8_t raw[42] = {'E', 'd'};
  std::memcpy(raw + 2, key.keyId, 8);
  std::memcpy(raw + 10, key.pk, 32);
  return Base64(raw, sizeof(raw));
}

std::string UPDTMinisignPublicKeyText(const UpdtMinisignPublicKey &key, const std::string &comment) {
  return std::string(kUntrusted) + comment + "\n" + UPDTMinisignPublicKeyLine(key) + "\n";
}
