// Signed patches. A patch carries a manifest (every file and folder with its
// type, mode, size and BLAKE2b-256 hash) and the manifest's detached minisign
// signature, whose trusted comment names the build, the platform and the
// models. Once a trust key is installed, the installed updater copies a
// patch into a private folder while hashing it, checks it there and only
// then starts the copied updater; without a trust key nothing changes.
#ifndef UPDT_SIGNED_H
#define UPDT_SIGNED_H

#include "updt_minisign.h"

#include <cstdint>
#include <string>
#include <vector>

// The trust key: a minisign public key file, owned by root and writable by
// root alone. Its first line ("untrusted comment: ...") keeps the counter of
// the last key-update record applied ("counter N"; none: 0).
#define UPDT_TRUST_KEY_FILE "/etc.defaults/kestpatch.pub"
// The manifest and its signature, directly in the patch directory. Neither
// lists itself; everything else of the patch is listed.
#define UPDT_MANIFEST_NAME "manifest.kest"
#define UPDT_MANIFEST_SIG_NAME "manifest.kest.minisig"
// true for the manifest's and the signature's names.
inline bool UPDTSigningFileIs(const char *name) {
  return std::string(name) == UPDT_MANIFEST_NAME || std::string(name) == UPDT_MANIFEST_SIG_NAME;
}
// First line of a manifest and of a key-update record: a signature over the
// one can never pass for the other.
#define UPDT_MANIFEST_HEADER "kestmanifest 1"
#define UPDT_KEY_UPDATE_HEADER "kestkeyupdate 1"

// One line of a manifest: "f MODE SIZE HASH PATH" or "d MODE 0 - PATH",
// MODE in octal (permission bits), HASH 64 hex digits, PATH relative with
// "/" between components. Lines are in strictly ascending byte order of
// PATH.
struct UpdtManifestEntry {
  char type = 0;  // 'f' regular file, 'd' folder
  unsigned mode = 0;
  uint64_t size = 0;
  uint8_t hash[32] = {};
  std::string path;
  bool operator==(const UpdtManifestEntry &o) const;
};

// Parses a manifest; false with the reason in *why.
bool UPDTManifestParse(const std::string &text, std::vector<UpdtManifestEntry> *entries, std::string *why);
// The manifest line of an entry (with its newline).
std::string UPDTManifestLine(const UpdtManifestEntry &e);

// What the trusted comment of a patch signature says:
// "kestpatch build=N platform=UNIQUE models=M1,M2" (models=* for any).
struct UpdtPatchFacts {
  long build = -1;
  std::string platform;
  std::vector<std::string> models;
};
bool UPDTTrustedCommentParse(const std::string &comment, UpdtPatchFacts *facts);

// A patch copied into a private folder while hashing.
struct UpdtPatchCopy {
  std::vector<UpdtManifestEntry> entries;  // sorted by path, manifest files left out
  std::string manifest;                    // bytes of the manifest and its
  std::string signature;                   // signature, as copied
};

// Copies the tree of the folder srcDir into the empty folder dstDir (both
// descriptors borrowed), opening every entry once, without following links,
// and hashing exactly the bytes written to the copy (a reflink clone, when
// the file system offers it, is hashed from the clone). Anything but regular
// files and folders is refused. false with the reason in *why.
bool UPDTPatchCopyHash(int srcDir, int dstDir, UpdtPatchCopy *copy, std::string *why);

// Hashes one regular file name in dirFd (opened once, no link followed) into
// *entry (type 'f', mode, size, hash; path = name). false with errno.
bool UPDTPatchFileHash(int dirFd, const char *name, UpdtManifestEntry *entry);


struct UpdtTrustKey {
  UpdtMinisignPublicKey key{};
  uint64_t counter = 0;
};
// Loads the trust key from path: 0 when there is none (signing is off), 1
// loaded, -1 present but unusable (not a root-owned regular file writable by
// root alone, or not a key), with the reason in *why.
int UPDTTrustKeyLoad(const char *path, UpdtTrustKey *key, std::string *why);

// Checks the signature bytes against the manifest bytes with key and reads
// the trusted comment. false with the reason in *why.
bool UPDTManifestSignatureCheck(const UpdtTrustKey &key, const std::string &manifest, const std::string &signature,
                                UpdtPatchFacts *facts, std::string *why);

// The verify-and-run mode: updater -V DIR [-D] [-- ARG...]. See updater(8).
int UPDTSignedRunMain(int argc, char **argv);
// Applies a key-update record: updater -K RECORD (RECORD.minisig beside it).
int UPDTKeyUpdateMain(int argc, char **argv);
// With a trust key installed, checks the recovery patch folder dir against
// its signed manifest: 0 when it holds (or no trust key is installed), -1
// refused (logged).
int UPDTSignedRecoveryCheck(const char *dir);

#endif
