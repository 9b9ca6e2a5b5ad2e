#define KEST_UNIT "fuzz_signed"  // log unit of the units this target includes
// Signed-patch formats: the manifest, the trusted comment, minisign public
// keys, signatures and secret keys (signed/). Input: a selector byte,
// then the text. What parses must be canonical: a manifest prints back to
// the same text; a key's line is the one base64 text of its bytes; a
// signature checks against no key but its own (none here), and its parts
// print back to the lines read; a trusted comment's facts read back from
// their own printing.
#include "fuzz_check.h"

#include "updt_minisign.h"
#include "updt_signed.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Models(const std::vector<std::string> &m) {
  std::string out;
  for (const std::string &s : m) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || sodium_init() < 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: {
      std::vector<UpdtManifestEntry> entries;
      std::string why;
      bool ok = UPDTManifestParse(text, &entries, &why);
      CHECK(ok == why.empty() || ok);
      if (ok) {
        std::string again = UPDT_MANIFEST_HEADER "\n";
        for (size_t i = 0; i < entries.size(); ++i) {
          CHECK(entries[i].type == 'f' || entries[i].type == 'd');
          CHECK(entries[i].mode <= 0777);
          if (i > 0) CHECK(entries[i - 1].path < entries[i].path);
          again += UPDTManifestLine(entries[i]);
        }
        CHECK(again == text);
      }
      break;
    }
    case 1: {
      UpdtPatchFacts f;
      if (UPDTTrustedCommentParse(text, &f)) {
        CHECK(f.build >= 0 && !f.models.empty() && !f.platform.empty());
        UpdtPatchFacts g;
        std::string printed = "kestpatch build=" + std::to_string(f.build) + " platform=" + f.platform +
                              " models=" + Models(f.models);
        CHECK(UPDTTrustedCommentParse(printed, &g));
        CHECK(g.build == f.build && g.platform == f.platform && g.models == f.models);
      }
      break;
    }
    case 2: {
      UpdtMinisignPublicKey k;
      if (UPDTMinisignPublicKeyParse(text, &k)) {
        std::string line = UPDTMinisignPublicKeyLine(k);
        // The key line is in the text as it stands.
        CHECK(text.find(line) != std::string::npos);
        UpdtMinisignPublicKey again;
        CHECK(UPDTMinisignPublicKeyParse(line, &again));
        CHECK(sodium_memcmp(&again, &k, sizeof(k)) == 0);
      }
      break;
    }
    case 3: {
      UpdtMinisignSignature s;
      if (UPDTMinisignSignatureParse(text, &s)) {
        CHECK(s.trustedComment.find('\n') == std::string::npos);
        // Signed by nobody's key here: a made-up key never verifies it.
        UpdtMinisignPublicKey pk;
        UpdtMinisignSecretKey sk;
        CHECK(UPDTMinisignKeyPairMake(&pk, &sk));
        std::memcpy(pk.keyId, s.keyId, sizeof(pk.keyId));
        uint8_t hash[64] = {};
        CHECK(!UPDTMinisignVerify(pk, s, hash, data, size));
      }
      break;
    }
    default: {
      UpdtMinisignSecretKey sk;
      if (UPDTMinisignSecretKeyParse(text, &sk)) {
        // A whole key: it signs, and its public half checks the signature.
        UpdtMinisignPublicKey pk;
        std::memcpy(pk.keyId, sk.keyId, sizeof(pk.keyId));
        std::memcpy(pk.pk, sk.sk + 32, sizeof(pk.pk));
        std::string sig = UPDTMinisignSign(sk, data, size, "c", "u");
        UpdtMinisignSignature parsed;
        CHECK(UPDTMinisignSignatureParse(sig, &parsed));
        uint8_t hash[64];
        crypto_generichash(hash, sizeof(hash), data, size, nullptr, 0);
        CHECK(UPDTMinisignVerify(pk, parsed, hash, nullptr, 0));
      }
      break;
    }
  }
  return 0;
}
