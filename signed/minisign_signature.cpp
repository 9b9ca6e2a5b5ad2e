// Reads, writes and checks minisign signature files of four lines: an untrusted comment, the
// base64 of algorithm, key id and signature, a trusted comment, and the base64 of a global
// signature. UPDTMinisignSign always writes the prehashed form, signing a 64-byte BLAKE2b hash of
// the message. UPDTMinisignVerify accepts both forms and takes the hash or the message to match.
// Parse fills the UpdtMinisignSignature that Verify then checks against a public key's id and key.
#define KEST_UNIT "minisign_signature"  // log unit: starts every log line of this file
#include "updt_minisign.h"

#include "minisign_text.h"

#include <sodium.h>

#include <cstring>

using namespace updt_minisign;

bool UPDTMinisignSignatureParse(const std::string &text, UpdtMinisignSignature *sig) {
  std::vector<std::string> lines = Lines(text);
  // Four lines; an empty fifth is the last line's newline.
  if (lines.size() < 4) return false;
  for (size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return false;
  if (lines[0].compare(0, std::strlen(kUntrusted), kUntrusted) != 0) return false;
  // 74 bytes: two of algorithm, eight of key id, 64 of Ed25519 signature.
  uint8_t raw[74];
  if (!Base64Exact(lines[1], raw, sizeof(raw))) return false;
  // "ED" marks a signature over the 64-byte hash of the message, "Ed" one over the message itself;
  // any other pair is refused.
  if (raw[0] == 'E' && raw[1] == 'D') {
    sig->prehashed = true;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    sig->prehashed = false;
  } else {
    return false;
  }
  std::memcpy(sig->keyId, raw + 2, 8);
  std::memcpy(sig->sig, raw + 10, 64);
  if (lines[2].compare(0, std::strlen(kTrusted), kTrusted) != 0) return false;
  sig->trustedComment = lines[2].substr(std::strlen(kTrusted));
  return Base64Exact(lines[3], sig->globalSig, sizeof(sig->globalSig));
}

std::string UPDTMinisignSign(const UpdtMinisignSecretKey &key, const uint8_t *message, size_t len,
                             const std::string &trustedComment, const std::string &untrustedComment) {
  if (sodium_init() < 0) return "";
  uint8_t hash[64];
  crypto_generichash(hash, sizeof(hash), message, len, nullptr, 0);
  uint8_t raw[74] = {'E', 'D'};
  std::memcpy(raw + 2, key.keyId, 8);
  crypto_sign_detached(raw + 10, nullptr, hash, sizeof(hash), key.sk);
  std::string global(reinterpret_cast<const char *>(raw + 10), 64);
  global += trustedComment;
  uint8_t gsig[64];
  crypto_sign_detached(gsig, nullptr, reinterpret_cast<const uint8_t *>(global.data()), global.size(), key.sk);
  return std::string(kUntrusted) + untrustedComment + "\n" + Base64(raw, sizeof(raw)) + "\n" + kTrusted +
         trustedComment + "\n" + Base64(gsig, sizeof(gsig)) + "\n";
}

bool UPDTMinisignVerify(const UpdtMinisignPublicKey &key, const UpdtMinisignSignature &sig,
                        const uint8_t hash512[64], const uint8_t *message, size_t len) {
  if (sodium_init() < 0) return false;
  // A key id that differs refuses before any signature is checked.
  if (std::memcmp(key.keyId, sig.keyId, sizeof(key.keyId)) != 0) return false;
  if (sig.prehashed) {
    // The caller picks which input to pass; the one the signature's form does not need may be
    // null.
    if (hash512 == nullptr || crypto_sign_verify_detached(sig.sig, hash512, 64, key.pk) != 0) return false;
  } else {
    if (message == nullptr || crypto_sign_verify_detached(sig.sig, message, len, key.pk) != 0) return false;
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // changed trusted comment fails here even when the first signature holds.
  std::string global(reinterpret_cast<const char *>(sig.sig), 64);
  global += sig.trustedComment;
  return crypto_sign_verify_detached(sig.globalSig, reinterpret_cast<const uint8_t *>(global.data()), global.size(),
                                     key.pk) == 0;
}
