// minisign's key and signature formats, read and written, and its two
// signature algorithms: "ED" (Ed25519 over the BLAKE2b-512 hash of the
// message, the default) and "Ed" (over the message itself). The keys are
// libsodium's Ed25519 keys; nothing here computes a signature by hand.
#ifndef UPDT_MINISIGN_H
#define UPDT_MINISIGN_H

#include <cstddef>
#include <cstdint>
#include <string>

struct UpdtMinisignPublicKey {
  uint8_t keyId[8];
  uint8_t pk[32];
};

// An unencrypted secret key (minisign's key file with no key derivation).
struct UpdtMinisignSecretKey {
  uint8_t keyId[8];
  uint8_t sk[64];  // libsodium's Ed25519 secret key (seed and public key)
};

struct UpdtMinisignSignature {
  bool prehashed;  // "ED" (true) or "Ed"
  uint8_t keyId[8];
  uint8_t sig[64];
  std::string trustedComment;  // the text after "trusted comment: "
  uint8_t globalSig[64];       // over sig and the trusted comment
};

// Reads a public key file (an "untrusted comment:" line, then the base64
// key line) or a bare base64 key line. true when it is an Ed25519 key.
bool UPDTMinisignPublicKeyParse(const std::string &text, UpdtMinisignPublicKey *key);
// The key's base64 line (no newline).
std::string UPDTMinisignPublicKeyLine(const UpdtMinisignPublicKey &key);
// The whole key file with the given untrusted comment.
std::string UPDTMinisignPublicKeyText(const UpdtMinisignPublicKey &key, const std::string &comment);

// Reads a secret key file. false when it is malformed, its checksum does not
// match, or it is encrypted (sign those with minisign itself).
bool UPDTMinisignSecretKeyParse(const std::string &text, UpdtMinisignSecretKey *key);
std::string UPDTMinisignSecretKeyText(const UpdtMinisignSecretKey &key, const std::string &comment);
// A new key pair from libsodium, with a random key id.
bool UPDTMinisignKeyPairMake(UpdtMinisignPublicKey *pk, UpdtMinisignSecretKey *sk);

// Reads a signature file (four lines). false when malformed.
bool UPDTMinisignSignatureParse(const std::string &text, UpdtMinisignSignature *sig);
// Signs message (prehashed, "ED") with the trusted comment; the file text.
std::string UPDTMinisignSign(const UpdtMinisignSecretKey &key, const uint8_t *message, size_t len,
                             const std::string &trustedComment, const std::string &untrustedComment);

// Checks sig against key: the key ids match, the signature over the message
// (its BLAKE2b-512 hash for "ED") and the global signature over the
// signature and the trusted comment. hash512 is the message's BLAKE2b-512
// hash (for "ED"); message/len the message itself (for "Ed", may be null
// when the signature is known to be prehashed). true when all hold.
bool UPDTMinisignVerify(const UpdtMinisignPublicKey &key, const UpdtMinisignSignature &sig,
                        const uint8_t hash512[64], const uint8_t *message, size_t len);

#endif
