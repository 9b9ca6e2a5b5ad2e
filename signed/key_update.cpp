// Loads the installed trust key, reads the record and its ".minisig" file beside it (each capped
// at 4096 bytes), and checks the prehashed signature over the record's BLAKE2b-512 hash against
// that key. Only then does it parse the record and compare counters. On success, it writes the
// next key with its counter in the untrusted comment over the trust key file. Every refusal goes
// to both logs and returns UPDT_EXIT_KEY_UPDATE_REFUSED; a failed write returns UPDT_EXIT_FAILURE.
#define KEST_UNIT "key_update"  // log unit: starts every log line of this file
// Key rotation: a record signed by the installed key names the next key and
// a counter; it is applied only when its counter is above the installed one,
// so an old record cannot be played again.
#include "updt_signed.h"

#include "minisign_text.h"
#include "small_file_read.h"
#include "updt_exit.h"
#include "updt_log.h"
#include "updt_report.h"

#include <kestcore/atomic_file.hpp>

#include <fcntl.h>
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Writes the reason to the process log and the updater log, and gives the exit code for a refused
// record.
int Refuse(const std::string &why) {
  UPDT_LOG("the key-update record is refused: %s", why.c_str());
  UPDTLogWrite(("The key-update record is refused: " + why).c_str());
  return UPDT_EXIT_KEY_UPDATE_REFUSED;
}

// "kestkeyupdate 1", "counter=N", "key=BASE64", each on its own line.
bool ParseRecord(const std::string &text, uint64_t *counter, UpdtMinisignPublicKey *next) {
  std::vector<std::string> lines = updt_minisign::Lines(text);
  // An empty fourth element is dropped, so a record with a final line end is accepted; any count
  // other than three lines is refused.
  if (lines.size() == 4 && lines[3].empty()) lines.pop_back();
  if (lines.size() != 3 || lines[0] != UPDT_KEY_UPDATE_HEADER) return false;
  // One to 18 digits with nothing else, so the value stays below 10^18 and strtoull cannot
  // overflow; leading zeros are allowed.
  if (lines[1].compare(0, 8, "counter=") != 0 || lines[1].size() == 8 || lines[1].size() > 8 + 18 ||
      lines[1].find_first_not_of("0123456789", 8) != std::string::npos)
    return false;
  *counter = std::strtoull(lines[1].c_str() + 8, nullptr, 10);
  // The key text after "key=" must itself parse as a minisign public key.
  return lines[2].compare(0, 4, "key=") == 0 && UPDTMinisignPublicKeyParse(lines[2].substr(4), next);
}

}  // namespace

int UPDTKeyUpdateMain(int argc, char **argv) {
  // Exactly "updater -K RECORD", with a non-empty RECORD.
  if (argc != 3 || argv[2][0] == '\0') {
    UPDT_LOG("updater: -K needs the key-update record alone (updater -K RECORD)");
    return UPDT_EXIT_FAILURE;
  }
  const char *record = argv[2];
  UpdtTrustKey key;
  std::string why;
  int loaded = UPDTTrustKeyLoad(UPDT_TRUST_KEY_FILE, &key, &why);
  // 0 (no key) and -1 (unusable key) are both refused, with different reasons.
  if (loaded <= 0) return Refuse(loaded == 0 ? std::string("no trust key is installed") : why);
  std::string text, sigText;
  struct stat st;
  if (!updt_signed::SmallFileRead(AT_FDCWD, record, 4096, &text, &st))
    return Refuse(std::string("cannot read ") + record + ": " + std::strerror(errno));
  std::string sigPath = std::string(record) + ".minisig";
  if (!updt_signed::SmallFileRead(AT_FDCWD, sigPath.c_str(), 4096, &sigText, &st))
    return Refuse("cannot read " + sigPath + ": " + std::strerror(errno));
  UpdtMinisignSignature sig;
  // sodium_init must succeed before any libsodium call. Only "ED" signatures are accepted, since
  // the check below passes the hash and no message.
  if (sodium_init() < 0 || !UPDTMinisignSignatureParse(sigText, &sig) || !sig.prehashed)
    return Refuse("the signature is malformed or not prehashed");
  uint8_t hash[64];
  // A 64-byte output with no key is BLAKE2b-512, the hash that "ED" signatures cover.
  crypto_generichash(hash, sizeof(hash), reinterpret_cast<const uint8_t *>(text.data()), text.size(), nullptr, 0);
  // The text is parsed only after this check, so an unsigned record is never interpreted.
  if (!UPDTMinisignVerify(key.key, sig, hash, nullptr, 0)) return Refuse("it is not signed by the installed key");
  uint64_t counter = 0;
  UpdtMinisignPublicKey next;
  if (!ParseRecord(text, &counter, &next)) return Refuse("the record is malformed");
  // An equal counter is refused too: with counter 5 installed, a record with 5 fails and one with
  // 6 is applied.
  if (counter <= key.counter)
    return Refuse("its counter " + std::to_string(counter) + " is not above the installed counter " +
                  std::to_string(key.counter));
  // The counter goes into the key file's first line, where the next load reads it back.
  std::string comment = "kestpatch trust key counter " + std::to_string(counter);
  std::string content = UPDTMinisignPublicKeyText(next, comment);
  vlibc::AtomicFile out;
  if (!out.Open(UPDT_TRUST_KEY_FILE, 0644) || std::fputs(content.c_str(), out.out()) < 0 || !out.Finish(0, 0, 0644) ||
      !out.Replace()) {
    UPDT_LOG("cannot write the trust key %s [%m]", UPDT_TRUST_KEY_FILE);
    return UPDT_EXIT_FAILURE;
  }
  // Success is written to both logs, like refusals.
  std::string line = "The trust key is replaced by key-update record " + std::to_string(counter);
  UPDT_LOG("%s", line.c_str());
  UPDTLogWrite(line.c_str());
  return UPDT_EXIT_OK;
}
