// Loads the minisign public key that patches must be signed with, and checks a manifest signature
// against it. The key file is read up to 4096 bytes and refused unless root owns it with no group
// or other write bit. It is then parsed, and an optional counter is taken from its first line.
// Checking hashes the manifest to a 64-byte BLAKE2b digest and verifies the prehashed signature
// over that digest. When facts is given, it then parses the signed trusted comment into them.
#define KEST_UNIT "trust_key_load"  // log unit: starts every log line of this file
#include "updt_signed.h"

#include "minisign_text.h"
#include "small_file_read.h"

#include <fcntl.h>
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int UPDTTrustKeyLoad(const char *path, UpdtTrustKey *key, std::string *why) {
  std::string text;
  struct stat st;
  if (!updt_signed::SmallFileRead(AT_FDCWD, path, 4096, &text, &st)) {
    // An absent key file returns 0 with *why untouched; other failures return -1 with *why set,
    // success 1.
    if (errno == ENOENT) return 0;
    *why = std::string("the trust key ") + path + " cannot be read: " + std::strerror(errno);
    return -1;
  }
  // Whoever could change the key could sign patches.
  if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
    *why = std::string("the trust key ") + path + " is not owned and writable by root alone";
    return -1;
  }
  if (!UPDTMinisignPublicKeyParse(text, &key->key)) {
    *why = std::string("the trust key ") + path + " is not a minisign public key";
    return -1;
  }
  key->counter = 0;
  std::vector<std::string> lines = updt_minisign::Lines(text);
  if (!lines.empty()) {
    size_t at = lines[0].find(" counter ");
    if (lines[0].compare(0, std::strlen(updt_minisign::kUntrusted), updt_minisign::kUntrusted) == 0 &&
        at != std::string::npos) {
      // Digits start 9 characters past the match, the length of " counter "; strtoull stops at the
      // first non-digit, so "... counter 12 ..." gives 12 and no digits give 0.
      key->counter = std::strtoull(lines[0].c_str() + at + 9, nullptr, 10);
    }
  }
  return 1;
}

bool UPDTManifestSignatureCheck(const UpdtTrustKey &key, const std::string &manifest, const std::string &signature,
                                UpdtPatchFacts *facts, std::string *why) {
  if (sodium_init() < 0) {
    *why = "libsodium cannot start";
    return false;
  }
  UpdtMinisignSignature sig;
  if (!UPDTMinisignSignatureParse(signature, &sig)) {
    *why = "the signature is malformed";
    return false;
  }
  // Only the prehashed algorithm: a signing device then only ever sees a
  // 64-byte digest.
  if (!sig.prehashed) {
    *why = "the signature is not of the prehashed kind (ED)";
    return false;
  }
  uint8_t hash[64];
  crypto_generichash(hash, sizeof(hash), reinterpret_cast<const uint8_t *>(manifest.data()), manifest.size(), nullptr,
                     0);
  if (!UPDTMinisignVerify(key.key, sig, hash, nullptr, 0)) {
    *why = std::memcmp(sig.keyId, key.key.keyId, sizeof(sig.keyId)) != 0
               ? "the manifest is signed by another key"
               : "the signature does not match the manifest";
    return false;
  }
  if (facts != nullptr && !UPDTTrustedCommentParse(sig.trustedComment, facts)) {
    *why = "the trusted comment does not name build, platform and models";
    return false;
  }
  return true;
}
