// The signed-patch formats in memory: minisign signatures made and checked
// (every bit of every signed byte changed is refused, the non-canonical
// base64 texts that libsodium's decoder would take included), secret keys
// of both writers, manifest lines and trusted comments.
#include "updt_minisign.h"
#include "updt_signed.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

// A public key and a secret key made together by one UPDTMinisignKeyPairMake call, so signatures
// from sk verify under pk.
struct Keys {
  UpdtMinisignPublicKey pk;
  UpdtMinisignSecretKey sk;
};

// A failed key creation is only a non-fatal expectation, so the test goes on with whatever k
// holds.
Keys Make() {
  Keys k;
  EXPECT_TRUE(UPDTMinisignKeyPairMake(&k.pk, &k.sk));
  return k;
}

// Works as a verifier would. It parses the signature text, hashes the message into a 64-byte
// libsodium generichash (BLAKE2b), and passes both the hash and the message to UPDTMinisignVerify.
// A parse failure and a verify failure both give false, so callers cannot tell them apart.
bool Check(const UpdtMinisignPublicKey &pk, const std::string &sigText, const std::string &msg) {
  UpdtMinisignSignature sig;
  if (!UPDTMinisignSignatureParse(sigText, &sig)) return false;
  uint8_t hash[64];
  crypto_generichash(hash, sizeof(hash), reinterpret_cast<const uint8_t *>(msg.data()), msg.size(), nullptr, 0);
  return UPDTMinisignVerify(pk, sig, hash, reinterpret_cast<const uint8_t *>(msg.data()), msg.size());
}

TEST(SignedFormat, EveryBitOfTheSignedLinesMatters) {
  // The message has the shape of a manifest: the header line, then one file line with a
  // 64-character hash.
  const std::string msg = "kestmanifest 1\nf 0644 1 " + std::string(64, 'a') + " x\n";
  // Several keys: whether a changed character decodes to the same bytes
  // depends on the bytes.
  for (int round = 0; round < 8; ++round) {
    Keys k = Make();
    std::string sig = UPDTMinisignSign(k.sk, reinterpret_cast<const uint8_t *>(msg.data()), msg.size(),
                                       "kestpatch build=1 platform=p models=*", "signature from kestsign secret key");
    ASSERT_TRUE(Check(k.pk, sig, msg));
    // In minisign text the first line is the untrusted comment, which no signature covers.
    // Flipping therefore starts just after the first newline.
    size_t signedFrom = sig.find('\n') + 1;
    int accepted = 0;
    for (size_t i = signedFrom; i < sig.size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string changed = sig;
        // All eight bits of every later character are tried, newlines included, so changes to the
        // line structure are covered too. Every variant must fail either to parse or to verify.
        changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
        if (Check(k.pk, changed, msg)) {
          ++accepted;
          ADD_FAILURE() << "byte " << i << " bit " << bit << " accepted";
        }
      }
    }
    EXPECT_EQ(accepted, 0);
    // The same signature must also fail under a fresh key pair's public key, and on the message
    // with one byte appended.
    Keys other = Make();
    EXPECT_FALSE(Check(other.pk, sig, msg));
    EXPECT_FALSE(Check(k.pk, sig, msg + "x"));
  }
}

TEST(SignedFormat, HighBitTwinOfABase64CharacterIsRefused) {
  // libsodium 1.0.18 decodes 0xAF as '/': the canonical check refuses it.
  Keys k = Make();
  std::string line = UPDTMinisignPublicKeyLine(k.pk);
  UpdtMinisignPublicKey back;
  ASSERT_TRUE(UPDTMinisignPublicKeyParse(line, &back));
  // The high bit is set on each character of the written line in turn. Every resulting twin must
  // be refused, even where a lenient base64 decoder would map it back to a valid character.
  for (size_t i = 0; i < line.size(); ++i) {
    std::string twin = line;
    twin[i] = static_cast<char>(twin[i] | 0x80);
    EXPECT_FALSE(UPDTMinisignPublicKeyParse(twin, &back)) << i;
  }
}

// Round trip first: the parsed secret half must match byte for byte. sodium_memcmp returns 0 on
// equality.
TEST(SignedFormat, SecretKeysOfBothWritersAndTheirDamage) {
  Keys k = Make();
  std::string text = UPDTMinisignSecretKeyText(k.sk, "kestsign secret key");
  UpdtMinisignSecretKey back;
  ASSERT_TRUE(UPDTMinisignSecretKeyParse(text, &back));
  EXPECT_EQ(0, sodium_memcmp(back.sk, k.sk.sk, sizeof(back.sk)));
  // A key with a checksum of zeros, as minisign -G -W writes it, is taken
  // when whole; a damaged secret half is not, with either checksum.
  std::string line = text.substr(text.find('\n') + 1);
  line.pop_back();
  // 158 bytes is the size of the decoded key that the rest of the test indexes into, up to the
  // checksum starting at 126.
  std::vector<uint8_t> raw(158);
  size_t got = 0;
  ASSERT_EQ(0, sodium_base642bin(raw.data(), raw.size(), line.c_str(), line.size(), nullptr, &got, nullptr,
                                 sodium_base64_VARIANT_ORIGINAL));
  // Re-encodes raw key bytes under a stand-alone comment line. ENCODED_LEN includes room for the
  // terminator that sodium_bin2base64 writes.
  auto encode = [](const std::vector<uint8_t> &r) {
    std::vector<char> b(sodium_base64_ENCODED_LEN(r.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(b.data(), b.size(), r.data(), r.size(), sodium_base64_VARIANT_ORIGINAL);
    return "untrusted comment: x\n" + std::string(b.data()) + "\n";
  };
  std::vector<uint8_t> zero = raw;
  // Bytes 126 through 157 (32 bytes) are zeroed as the checksum.
  std::fill(zero.begin() + 126, zero.end(), 0);
  EXPECT_TRUE(UPDTMinisignSecretKeyParse(encode(zero), &back));
  for (std::vector<uint8_t> *r : {&raw, &zero}) {
    std::vector<uint8_t> bad = *r;
    // The same one-bit damage is applied to the copy with the real checksum and to the copy with
    // the zeroed checksum.
    bad[70] ^= 1;  // the seed
    EXPECT_FALSE(UPDTMinisignSecretKeyParse(encode(bad), &back));
  }
  std::vector<uint8_t> encrypted = raw;
  // Bytes 2 and 3 hold minisign's key-derivation algorithm. "Sc" marks an scrypt-encrypted key,
  // which the parser must refuse rather than read as plain bytes.
  encrypted[2] = 'S';
  encrypted[3] = 'c';
  EXPECT_FALSE(UPDTMinisignSecretKeyParse(encode(encrypted), &back));
}

struct ManifestCase {
  const char *name;
  const char *text;
  bool ok;
};

const std::string kHash(64, 'f');

TEST(SignedFormat, ManifestLines) {
  const std::string h = kHash;
  // The cases and texts are two parallel vectors matched by index. ManifestCase.text is left null,
  // and the real content sits in texts. The ASSERT below catches a count mismatch.
  const std::vector<ManifestCase> cases = {
      {"file and folder", nullptr, true},
      {"no header", "f 0644 1 x a\n", false},
      {"no last line end", nullptr, false},
      {"out of order", nullptr, false},
      {"repeated", nullptr, false},
      {"dot dot", nullptr, false},
      {"absolute", nullptr, false},
      {"empty component", nullptr, false},
      {"upper-case hash", nullptr, false},
      {"short hash", nullptr, false},
      {"size with a leading zero", nullptr, false},
      {"mode of three digits", nullptr, false},
      {"mode beyond 0777", nullptr, false},
      {"folder with a size", nullptr, false},
      {"link type", nullptr, false},
      {"lists itself", nullptr, false},
      {"two blanks", nullptr, false},
  };
  const std::string hd = "kestmanifest 1\n";
  // The valid text shows the rules the bad ones break. Paths are in ascending order ("a b" < "pkg"
  // < "pkg/x") and may contain a blank. A folder has size 0 and "-" in place of the hash. Modes
  // have four octal digits, and single blanks separate the fields.
  const std::vector<std::string> texts = {
      hd + "f 0644 12 " + h + " a b\nd 0755 0 - pkg\nf 0600 0 " + h + " pkg/x\n",
      "f 0644 1 x a\n",
      hd + "f 0644 12 " + h + " a",
      hd + "f 0644 12 " + h + " b\nf 0644 12 " + h + " a\n",
      hd + "f 0644 12 " + h + " a\nf 0644 12 " + h + " a\n",
      hd + "f 0644 12 " + h + " ../a\n",
      hd + "f 0644 12 " + h + " /a\n",
      hd + "f 0644 12 " + h + " a//b\n",
      hd + "f 0644 12 " + std::string(64, 'F') + " a\n",
      hd + "f 0644 12 " + h.substr(2) + " a\n",
      hd + "f 0644 012 " + h + " a\n",
      hd + "f 644 12 " + h + " a\n",
      hd + "f 1644 12 " + h + " a\n",
      hd + "d 0755 1 - a\n",
      hd + "l 0777 1 " + h + " a\n",
      hd + "f 0644 12 " + h + " manifest.kest\n",
      hd + "f 0644  12 " + h + " a\n",
  };
  ASSERT_EQ(cases.size(), texts.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<UpdtManifestEntry> entries;
    std::string why;
    // why carries the parser's reason and is printed when an expectation fails.
    EXPECT_EQ(cases[i].ok, UPDTManifestParse(texts[i], &entries, &why)) << cases[i].name << ": " << why;
  }
  std::vector<UpdtManifestEntry> entries;
  std::string why;
  ASSERT_TRUE(UPDTManifestParse(texts[0], &entries, &why));
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("a b", entries[0].path);
  EXPECT_EQ('d', entries[1].type);
  EXPECT_EQ(0600u, entries[2].mode);
  // Rebuilding the text from the header and each UPDTManifestLine must reproduce the input
  // exactly, so the writer and the parser agree on every byte.
  std::string again = hd;
  for (const UpdtManifestEntry &e : entries) again += UPDTManifestLine(e);
  EXPECT_EQ(texts[0], again);
}

TEST(SignedFormat, TrustedComments) {
  UpdtPatchFacts f;
  ASSERT_TRUE(UPDTTrustedCommentParse("kestpatch build=7500 platform=kest_x86_64_kos models=KS1621,KS1821", &f));
  EXPECT_EQ(7500, f.build);
  EXPECT_EQ("kest_x86_64_kos", f.platform);
  EXPECT_EQ((std::vector<std::string>{"KS1621", "KS1821"}), f.models);
  // Each refused text breaks one rule: models missing, negative build, empty model, fields out of
  // order, an extra token, the wrong leading word, a build too large, or a doubled blank.
  for (const char *bad : {"kestpatch build=7500 platform=p", "kestpatch build=-1 platform=p models=*",
                          "kestpatch build=7500 platform=p models=a,,b", "kestpatch platform=p build=1 models=*",
                          "kestpatch build=7500 platform=p models=* extra", "kestkeyupdate counter=1",
                          "kestpatch build=9999999999 platform=p models=*", "kestpatch  build=1 platform=p models=*"}) {
    // f is reused across the refusals, and its content after a refusal is not checked.
    EXPECT_FALSE(UPDTTrustedCommentParse(bad, &f)) << bad;
  }
}

}  // namespace
