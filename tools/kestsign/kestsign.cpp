// Command-line signer for patches: main checks the argument count of each subcommand and
// dispatches to KeyGen, SignFile, KeyUpdate or Verify, whose return value is the exit status (0
// success, 1 failure, 2 from Usage on bad arguments). Keys and signatures go through the
// updt_minisign helpers. Files are read whole by ReadAll and written through Write, which creates
// new key files exclusively and replaces signatures and records. Secret key records and their text
// are wiped with sodium_memzero once they have been used.
#define KEST_UNIT "kestsign"  // log unit: starts every log line of this file
// kestsign: the appliance maker's side of signed patches.
//
//   kestsign keygen PUBLIC SECRET
//   kestsign sign SECRET FILE TRUSTED-COMMENT       (writes FILE.minisig)
//   kestsign key-update SECRET NEXT-PUBLIC COUNTER RECORD
//                                                   (writes RECORD and RECORD.minisig)
//   kestsign verify PUBLIC FILE                     (checks FILE.minisig)
//
// Keys are minisign's files (the secret key unencrypted), so minisign -S and
// -V work with them as well.
#include "updt_minisign.h"
#include "updt_signed.h"

#include <kestcore/atomic_file.hpp>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Returns 2 so callers can hand it straight back as the exit status for bad arguments.
int Usage() {
  std::fputs(
      "usage: kestsign keygen PUBLIC SECRET\n"
      "       kestsign sign SECRET FILE TRUSTED-COMMENT\n"
      "       kestsign key-update SECRET NEXT-PUBLIC COUNTER RECORD\n"
      "       kestsign verify PUBLIC FILE\n",
      stderr);
  return 2;
}

// Reads the whole file in 64 KiB chunks into out, replacing what was there; the 'e' mode flag
// opens it close-on-exec. An empty file gives an empty string and true, while an open or read
// error prints a message and gives false.
bool ReadAll(const char *path, std::string *out) {
  FILE *f = std::fopen(path, "rbe");
  if (f == nullptr) {
    std::fprintf(stderr, "kestsign: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "kestsign: cannot read %s\n", path);
  return ok;
}

// Writes path atomically; exclusive: never over an existing file.
bool Write(const std::string &path, const std::string &content, mode_t mode, bool exclusive) {
  // The && chain stops at the first failing step: Open, the full fwrite, Finish with the mode,
  // then CreateExclusive or Replace. The errno left by that step goes into the message.
  vlibc::AtomicFile out;
  bool ok = out.Open(path.c_str(), mode) && std::fwrite(content.data(), 1, content.size(), out.out()) == content.size() &&
            out.Finish(static_cast<uid_t>(-1), static_cast<gid_t>(-1), mode) &&
            (exclusive ? out.CreateExclusive() : out.Replace());
  if (!ok) std::fprintf(stderr, "kestsign: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

// The key text is wiped right after parsing, whether or not it parsed.
bool LoadSecret(const char *path, UpdtMinisignSecretKey *sk) {
  std::string text;
  if (!ReadAll(path, &text)) return false;
  bool ok = UPDTMinisignSecretKeyParse(text, sk);
  sodium_memzero(&text[0], text.size());
  if (!ok) std::fprintf(stderr, "kestsign: %s is not an unencrypted minisign secret key (sign with minisign -S)\n", path);
  return ok;
}

// Every signature carries the same untrusted comment; only the trusted comment changes from call
// to call.
std::string Sign(const UpdtMinisignSecretKey &sk, const std::string &data, const std::string &trusted) {
  return UPDTMinisignSign(sk, reinterpret_cast<const uint8_t *>(data.data()), data.size(), trusted,
                          "signature from kestsign secret key");
}

// The secret key is written first with mode 0600, then the public key with 0644, both exclusively,
// so existing key files are never overwritten. The public key's comment names it as counter 0.
int KeyGen(const char *pubPath, const char *secPath) {
  UpdtMinisignPublicKey pk;
  UpdtMinisignSecretKey sk;
  if (!UPDTMinisignKeyPairMake(&pk, &sk)) return 1;
  std::string sec = UPDTMinisignSecretKeyText(sk, "kestsign secret key");
  sodium_memzero(&sk, sizeof(sk));
  bool ok = Write(secPath, sec, 0600, true) && Write(pubPath, UPDTMinisignPublicKeyText(pk, "kestpatch trust key counter 0"), 0644, true);
  sodium_memzero(&sec[0], sec.size());
  return ok ? 0 : 1;
}

int SignFile(const char *secPath, const char *file, const char *trusted) {
  // A newline in the trusted comment is refused as a usage error (exit 2), since the signature
  // file keeps that comment on one line.
  if (std::strchr(trusted, '\n') != nullptr) return Usage();
  UpdtMinisignSecretKey sk;
  std::string data;
  if (!LoadSecret(secPath, &sk) || !ReadAll(file, &data)) return 1;
  std::string sig = Sign(sk, data, trusted);
  sodium_memzero(&sk, sizeof(sk));
  return Write(std::string(file) + ".minisig", sig, 0644, false) ? 0 : 1;
}

int KeyUpdate(const char *secPath, const char *nextPath, const char *counter, const char *record) {
  // counter must be 1 to 18 decimal digits, so strtoull cannot overflow: the largest allowed
  // value, 999999999999999999, is below 2^64.
  if (counter[0] == '\0' || std::strspn(counter, "0123456789") != std::strlen(counter) || std::strlen(counter) > 18)
    return Usage();
  UpdtMinisignSecretKey sk;
  UpdtMinisignPublicKey next;
  std::string nextText;
  if (!LoadSecret(secPath, &sk) || !ReadAll(nextPath, &nextText)) return 1;
  if (!UPDTMinisignPublicKeyParse(nextText, &next)) {
    std::fprintf(stderr, "kestsign: %s is not a minisign public key\n", nextPath);
    return 1;
  }
  // The body is the header, then 'counter=' with leading zeros dropped by the round trip through
  // strtoull (e.g. '007' becomes 7), then 'key=' and the next key's line. The trusted comment
  // below keeps the counter as typed.
  std::string body = std::string(UPDT_KEY_UPDATE_HEADER) + "\ncounter=" + std::to_string(std::strtoull(counter, nullptr, 10)) +
                     "\nkey=" + UPDTMinisignPublicKeyLine(next) + "\n";
  std::string sig = Sign(sk, body, std::string("kestkeyupdate counter=") + counter);
  sodium_memzero(&sk, sizeof(sk));
  // The record is written before its signature, and each replaces any existing file.
  return Write(record, body, 0644, false) && Write(std::string(record) + ".minisig", sig, 0644, false) ? 0 : 1;
}

// Needs the public key, FILE and FILE.minisig all readable and parsed. A 64-byte BLAKE2b hash of
// the data is passed to UPDTMinisignVerify together with the data itself.
int Verify(const char *pubPath, const char *file) {
  std::string pubText, data, sigText;
  UpdtMinisignPublicKey pk;
  UpdtMinisignSignature sig;
  if (!ReadAll(pubPath, &pubText) || !ReadAll(file, &data) || !ReadAll((std::string(file) + ".minisig").c_str(), &sigText))
    return 1;
  if (!UPDTMinisignPublicKeyParse(pubText, &pk) || !UPDTMinisignSignatureParse(sigText, &sig)) {
    std::fputs("kestsign: malformed key or signature\n", stderr);
    return 1;
  }
  uint8_t hash[64];
  crypto_generichash(hash, sizeof(hash), reinterpret_cast<const uint8_t *>(data.data()), data.size(), nullptr, 0);
  if (!UPDTMinisignVerify(pk, sig, hash, reinterpret_cast<const uint8_t *>(data.data()), data.size())) {
    std::fputs("kestsign: signature verification failed\n", stderr);
    return 1;
  }
  // On success, prints the trusted comment from the signature.
  std::printf("Signature and comment signature verified\nTrusted comment: %s\n", sig.trustedComment.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // sodium_init must succeed before any other libsodium call.
  if (sodium_init() < 0) return 1;
  // Files created here get no group or other write bit, whatever umask was inherited.
  umask(022);
  // Each subcommand matches only with its exact argument count; anything else prints usage and
  // exits 2.
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "keygen" && argc == 4) return KeyGen(argv[2], argv[3]);
  if (cmd == "sign" && argc == 5) return SignFile(argv[2], argv[3], argv[4]);
  if (cmd == "key-update" && argc == 6) return KeyUpdate(argv[2], argv[3], argv[4], argv[5]);
  if (cmd == "verify" && argc == 4) return Verify(argv[2], argv[3]);
  return Usage();
}
