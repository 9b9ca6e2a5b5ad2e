#define KEST_UNIT "minisign_secret_key"  // log unit: starts every log line of this file
#include "updt_minisign.h"

#include "minisign_text.h"

#include <sodium.h>

#include <cstring>

using namespace updt_minisign;

// The key file's layout: algorithm "Ed", key derivation (two zero bytes:
// none), checksum algorithm "B2", salt (32), operations and memory limits
// (8 each), then key id (8), secret key (64) and checksum (32), the last
// three encrypted when a key derivation is named.
namespace {

constexpr size_t kLen = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr size_t kKeyAt = 2 + 2 + 2 + 32 + 8 + 8;

// BLAKE2b-256 over the algorithm, the key id and the secret key.
void Checksum(const uint8_t *keyId, const uint8_t *sk, uint8_t out[32]) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  const uint8_t alg[2] = {'E', 'd'};
  crypto_generichash_update(&st, alg, 2);
  crypto_generichash_update(&st, keyId, 8);
  crypto_generichash_update(&st, sk, 64);
  crypto_generichash_final(&st, out, 32);
}

}  // namespace

bool UPDTMinisignSecretKeyParse(const std::string &text, UpdtMinisignSecretKey *key) {
  std::vector<std::string> lines = Lines(text);
  if (lines.size() < 2 || lines[0].compare(0, std::strlen(kUntrusted), kUntrusted) != 0) return false;
  uint8_t raw[kLen];
  if (!Base64Exact(lines[1], raw, sizeof(raw))) return false;
  if (raw[0] != 'E' || raw[1] != 'd' || raw[2] != 0 || raw[3] != 0 || raw[4] != 'B' || raw[5] != '2') {
    sodium_memzero(raw, sizeof(raw));
    return false;
  }
  uint8_t chk[32];
  Checksum(raw + kKeyAt, raw + kKeyAt + 8, chk);
  // minisign writes an unencrypted key (-W) with a checksum of zeros; the
  // key must then at least be whole: its public half follows from its seed.
  bool ok = sodium_memcmp(chk, raw + kKeyAt + 8 + 64, 32) == 0 || sodium_is_zero(raw + kKeyAt + 8 + 64, 32);
  uint8_t pk[32], sk[64];
  if (ok && (sodium_init() < 0 || crypto_sign_seed_keypair(pk, sk, raw + kKeyAt + 8) != 0 ||
             sodium_memcmp(sk, raw + kKeyAt + 8, 64) != 0))
    ok = false;
  sodium_memzero(sk, sizeof(sk));
  if (ok) {
    std::memcpy(key->keyId, raw + kKeyAt, 8);
    std::memcpy(key->sk, raw + kKeyAt + 8, 64);
  }
  sodium_memzero(raw, sizeof(raw));
  return ok;
}

std::string UPDTMinisignSecretKeyText(const UpdtMinisignSecretKey &key, const std::string &comment) {
  uint8_t raw[kLen] = {'E', 'd', 0, 0, 'B', '2'};
  std::memcpy(raw + kKeyAt, key.keyId, 8);
  std::memcpy(raw + kKeyAt + 8, key.sk, 64);
  Checksum(key.keyId, key.sk, raw + kKeyAt + 8 + 64);
  std::string out = std::string(kUntrusted) + comment + "\n" + Base64(raw, sizeof(raw)) + "\n";
  sodium_memzero(raw, sizeof(raw));
  return out;
}

bool UPDTMinisignKeyPairMake(UpdtMinisignPublicKey *pk, UpdtMinisignSecretKey *sk) {
  if (sodium_init() < 0) return false;
  if (crypto_sign_keypair(pk->pk, sk->sk) != 0) return false;
  randombytes_buf(pk->keyId, sizeof(pk->keyId));
  std::memcpy(sk->keyId, pk->keyId, sizeof(pk->keyId));
  return true;
}
