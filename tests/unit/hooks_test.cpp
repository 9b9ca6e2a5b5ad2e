// Hook runner, machine digests and the key vault (files under /tmp/bootmnt,
// kernel settings under /proc/sys/kernel, a fake processor through the CPUID
// seam). Expected digests are computed here from the raw inputs.
#include "kest_cpuid.h"
#include "sim_syslog.h"
#include "test_files.h"
#include "updt_hook.h"
#include "updt_vault.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;


using testutil::Slurp;

// Unkeyed BLAKE2b via libsodium's crypto_generichash with an out-byte digest, used to compute
// expected values independently of the code under test; libsodium accepts out only from 16 to 64
// bytes.
Bytes Hash(const void *in, size_t n, size_t out) {
  Bytes d(out);
  crypto_generichash(d.data(), out, static_cast<const unsigned char *>(in), n, nullptr, 0);
  return d;
}
// Hashes only the characters of the string, with no terminating NUL, so Hash("1970ABC123456", 16)
// covers 13 bytes.
Bytes Hash(const std::string &s, size_t out) { return Hash(s.data(), s.size(), out); }

// Matches a fragment anywhere in any captured line, so tests pin message text without depending on
// prefixes or formatting around it.
bool Contains(const std::vector<std::string> &lines, const std::string &frag) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(frag) != std::string::npos; });
}

// ---- hook runner ---------------------------------------------------------

int ActOk() { return 0; }
int ActFail56() { return 56; }
// The table below expects the runner to report this -1 as 255, the low eight bits of an exit
// status.
int ActMinusOne() { return -1; }
// SIGKILL cannot be caught, so the child always dies by signal, and the runner is expected to
// report 128 + SIGKILL rather than the unreachable return value.
int ActCrash() {
  raise(SIGKILL);  // no handler (a sanitizer's included) can turn it into an exit
  return 0;
}
// Leaves a trace in the file system: the action runs in a child process.
int ActTouchA() {
  testutil::Spit("/tmp/hook-ran-a", "x");
  return 0;
}
int ActTouchB() {
  testutil::Spit("/tmp/hook-ran-b", "x");
  return 0;
}
// Leaves a trace and still returns a nonzero status, so a test can tell that a soft hook ran even
// though it failed.
int ActTouchSoftFail() {
  testutil::Spit("/tmp/hook-ran-soft", "x");
  return 7;
}

class HookRun : public ::testing::Test {
 protected:
  // Removes the trace files so that each test starts with none of them present.
  void SetUp() override {
    for (const char *f : {"/tmp/hook-ran-a", "/tmp/hook-ran-b", "/tmp/hook-ran-soft"}) unlink(f);
  }
  static bool Ran(const char *f) { return access(f, F_OK) == 0; }
};

TEST_F(HookRun, ActionExitStatusReachesTheParent) {
  struct {
    UPDT_HOOK_ACTION action;
    int expected;
  } cases[] = {
      {ActOk, 0},
      {ActFail56, 56},
      {ActMinusOne, 255},
      {ActCrash, 128 + SIGKILL},  // a crash is a failure, never a success
  };
  // Each action runs through the runner, and the value compared is the status the parent observes,
  // not the function's raw return value.
  for (const auto &c : cases) EXPECT_EQ(UPDTHookActionExec(c.action), c.expected);
}

// Whoever starts the updater may leave SIGCHLD ignored; the action's status
// must still reach the runner (the wait would otherwise fail with ECHILD).
TEST_F(HookRun, ActionStatusArrivesWithSigchldIgnored) {
  // Scope guard: it ignores SIGCHLD for the test's duration and restores the saved disposition on
  // exit, even when an expectation fails, so later tests see the original setting.
  struct SigchldIgnored {
    struct sigaction saved;
    SigchldIgnored() {
      struct sigaction ign = {};
      ign.sa_handler = SIG_IGN;
      sigaction(SIGCHLD, &ign, &saved);
    }
    ~SigchldIgnored() { sigaction(SIGCHLD, &saved, nullptr); }
  } ignored;
  EXPECT_EQ(UPDTHookActionExec(ActOk), 0);
  EXPECT_EQ(UPDTHookActionExec(ActFail56), 56);
  struct sigaction now = {};
  sigaction(SIGCHLD, nullptr, &now);
  // The runner must leave SIGCHLD ignored as it found it, not reset it to the default.
  EXPECT_EQ(now.sa_handler, SIG_IGN);  // the disposition is given back
}

TEST_F(HookRun, ActionRunsInAChildProcess) {
  // Static so that the lambda can read it without capturing; a capturing lambda would not convert
  // to the plain function pointer the runner takes.
  static pid_t parent;
  parent = getpid();
  // Returns 0 only when getpid differs from the test process, so a 0 status proves that the action
  // ran in a forked child.
  auto differs = []() -> int { return getpid() != parent ? 0 : 1; };
  EXPECT_EQ(UPDTHookActionExec(differs), 0);
}

// Version 0 runs for any build; otherwise an entry runs when build <= version, so 23722 runs for
// build 23722 and build 0 but not for 23723 or 0xFFFFFFFF, and a skipped entry still returns 0.
TEST_F(HookRun, EntryAppliesUpToItsVersion) {
  struct {
    uint32_t version;
    uint32_t build;
    bool runs;
  } cases[] = {
      {0, 99999, true}, {23722, 23722, true}, {23722, 23721, true}, {23722, 23723, false},
      {23722, 0, true}, {23722, 0xFFFFFFFFu, false},
  };
  for (const auto &c : cases) {
    // Cleared per case, because the fixture's SetUp runs only once for the whole table.
    unlink("/tmp/hook-ran-a");
    UPDT_HOOK_ENTRY e = {c.version, ActTouchA, UPDT_HOOK_SOFT};
    // A fresh capture per case keeps announcements from earlier cases from being counted.
    simlog::Capture log;
    EXPECT_EQ(UPDTHookEntryRun(&e, c.build), 0);
    EXPECT_EQ(Ran("/tmp/hook-ran-a"), c.runs) << c.version << " " << c.build;
    bool announced = Contains(log.Lines(), "execute hook action for version: " + std::to_string(c.version));
    // Only entries that actually run and carry a nonzero version announce themselves; version 0
    // entries run without that line.
    EXPECT_EQ(announced, c.runs && c.version != 0);
  }
}

TEST_F(HookRun, EntryFailureIsLoggedWithItsVersion) {
  UPDT_HOOK_ENTRY e = {23722, ActMinusOne, UPDT_HOOK_SOFT};
  simlog::Capture log;
  // The failing status 255 is passed back unchanged and logged together with the entry's version.
  EXPECT_EQ(UPDTHookEntryRun(&e, 100), 255);
  EXPECT_TRUE(Contains(log.Lines(), "failed to execute action: 23722"));
  simlog::Capture log2;
  // A null entry is refused with -1 and a "bad parameter" line instead of being dereferenced.
  EXPECT_EQ(UPDTHookEntryRun(nullptr, 0), -1);
  EXPECT_TRUE(Contains(log2.Lines(), "bad parameter"));
}

TEST_F(HookRun, HardPreHookStopsTheRest) {
  // Tables end with a null-action sentinel; the second argument 1 selects pre-hook handling, where
  // a hard entry's failure ends the run.
  const UPDT_HOOK_ENTRY table[] = {
      {0, ActTouchA, UPDT_HOOK_HARD}, {0, ActFail56, UPDT_HOOK_HARD}, {0, ActTouchB, UPDT_HOOK_SOFT}, {0, nullptr, 0}};
  simlog::Capture log;
  // The second entry fails with 56, which becomes the table result, and the third entry is never
  // reached.
  EXPECT_EQ(UPDTHookTableRun(table, 1, 100), 56);
  EXPECT_TRUE(Ran("/tmp/hook-ran-a"));
  EXPECT_FALSE(Ran("/tmp/hook-ran-b"));
  EXPECT_TRUE(Contains(log.Lines(), "upgrade flow is interruptted by hard type pre-hook, err=56"));
}

TEST_F(HookRun, SoftPreHookFailureIsPassedOver) {
  const UPDT_HOOK_ENTRY table[] = {
      {0, ActTouchSoftFail, UPDT_HOOK_SOFT}, {0, ActTouchB, UPDT_HOOK_HARD}, {0, nullptr, 0}};
  // The soft entry returns 7, yet the run continues to the hard entry and reports 0 overall.
  EXPECT_EQ(UPDTHookTableRun(table, 1, 100), 0);
  EXPECT_TRUE(Ran("/tmp/hook-ran-soft"));
  EXPECT_TRUE(Ran("/tmp/hook-ran-b"));
}

TEST_F(HookRun, PostHooksAllRunAndNeverFail) {
  const UPDT_HOOK_ENTRY table[] = {
      {0, ActMinusOne, UPDT_HOOK_HARD}, {50, ActFail56, UPDT_HOOK_HARD}, {0, ActTouchB, UPDT_HOOK_HARD}, {0, nullptr, 0}};
  simlog::Capture log;
  // Every failure is logged with its version and status, while the table result stays 0.
  EXPECT_EQ(UPDTHookTableRun(table, 0, 10), 0);
  auto lines = log.Lines();
  EXPECT_TRUE(Contains(lines, "post-hook of version 0 failed, err=255"));
  EXPECT_TRUE(Contains(lines, "post-hook of version 50 failed, err=56"));
  EXPECT_TRUE(Ran("/tmp/hook-ran-b"));
}

// Pins the built-in tables: three pre-hook entries before the sentinel, of which entry 1's action
// is not checked, and one post-hook entry.
TEST(HookTables, OrderVersionsAndTypes) {
  EXPECT_EQ(g_UPDTPreHookTable[0].action, &UPDTHookVmClusterPrepare);
  EXPECT_EQ(g_UPDTPreHookTable[0].type, UPDT_HOOK_HARD);
  EXPECT_EQ(g_UPDTPreHookTable[1].type, UPDT_HOOK_HARD);
  EXPECT_EQ(g_UPDTPreHookTable[1].version, 0u);
  EXPECT_EQ(g_UPDTPreHookTable[2].action, &UpdateKestPKIVaultKey);
  EXPECT_EQ(g_UPDTPreHookTable[2].version, 23722u);
  EXPECT_EQ(g_UPDTPreHookTable[2].type, UPDT_HOOK_SOFT);
  EXPECT_EQ(g_UPDTPreHookTable[3].action, nullptr);
  EXPECT_EQ(g_UPDTPostHookTable[0].action, &UPDTHookVmClusterRollback);
  EXPECT_EQ(g_UPDTPostHookTable[1].action, nullptr);
}

// ---- machine digests -----------------------------------------------------

// A fake processor: leaf 1 EAX and a brand string.
uint32_t g_signature = 0x000906EA;
// Three CPUID leaves of four 16-byte registers cover 48 bytes.
char g_brand[48];
// Zeroes all four registers, then leaf 1 gets the signature in EAX, and leaves 0x80000002 to
// 0x80000004 receive consecutive 16-byte slices of the brand, for example leaf 0x80000003 gets
// bytes 16 to 31.
void FakeCpu(uint32_t leaf, uint32_t regs[4]) {
  std::memset(regs, 0, 16);
  if (leaf == 1) regs[0] = g_signature;
  if (leaf >= 0x80000002u && leaf <= 0x80000004u) std::memcpy(regs, g_brand + 16 * (leaf - 0x80000002u), 16);
}

class Machine : public ::testing::Test {
 protected:
  // Resets the signature and brand, because tests modify them, and writes a serial with a trailing
  // newline plus a count of 2 and two MAC lines, the second in upper case.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    KESTCpuIdSet(FakeCpu);
    g_signature = 0x000906EA;
    std::memset(g_brand, 0, sizeof(g_brand));
    std::strcpy(g_brand, "Fake CPU @ 2.00GHz");
    testutil::Spit("/proc/sys/kernel/kest_serial", "1970ABC123456\n");
    testutil::Spit(VAULT_NETIF_NUM_FILE, "2\n");
    testutil::Spit(VAULT_MAC_FILE, "001132aabbcc\n001132AABBCD\n");
  }
  void TearDown() override { KESTCpuIdSet(nullptr); }

  // The two MAC lines from SetUp as 12 raw bytes in file order; upper-case hex parses to the same
  // byte values.
  static Bytes Macs() { return {0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcc, 0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcd}; }
  // Four signature bytes in memory order, followed by the brand up to its first NUL or all 48
  // bytes; with the SetUp brand this makes 4 + 18 = 22 bytes.
  static Bytes CpuInput() {
    Bytes in(4);
    std::memcpy(in.data(), &g_signature, 4);  // memory order of EAX
    in.insert(in.end(), g_brand, g_brand + strnlen(g_brand, 48));
    return in;
  }
  // The host's /proc/cpuinfo with every "cpu MHz" (two tabs) and "bogomips" line dropped, keeping
  // each remaining line's newline.
  static std::string FilteredCpuinfo() {
    std::istringstream in(Slurp("/proc/cpuinfo"));
    std::string line, out;
    while (std::getline(in, line)) {
      line += "\n";
      if (line.find("cpu MHz\t\t:") != std::string::npos || line.find("bogomips\t:") != std::string::npos) continue;
      out += line;
    }
    return out;
  }
  // Three 16-byte digests are concatenated into 48 bytes, then hashed down to a 32-byte key.
  static Bytes Key(const Bytes &a, const Bytes &b, const Bytes &c) {
    Bytes all(a);
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    return Hash(all.data(), all.size(), 32);
  }
  static Bytes CurrentKey() {
    Bytes m = Macs(), cpu = CpuInput();
    return Key(Hash("1970ABC123456", 16), Hash(m.data(), m.size(), 16), Hash(cpu.data(), cpu.size(), 16));
  }
  // Same as the current key, except that the third part hashes the filtered cpuinfo instead of the
  // CPUID input.
  static Bytes LegacyKey() {
    Bytes m = Macs();
    return Key(Hash("1970ABC123456", 16), Hash(m.data(), m.size(), 16), Hash(FilteredCpuinfo(), 16));
  }
  // The nonce depends on the serial alone, so both keys share it.
  static Bytes Nonce() { return Hash("1970ABC123456", 24); }
};

TEST_F(Machine, DigestLengthsOutsideBlake2bRangeAreRefused) {
  unsigned char out[65];
  // The buffer holds 65 bytes, so even a refused length of 65 would stay inside it if written.
  for (size_t len : {size_t(0), size_t(15), size_t(65)}) {
    EXPECT_FALSE(MachineSerialDigest(out, len));
    EXPECT_FALSE(MachineNetDigest(out, len));
    EXPECT_FALSE(MachineCpuDigest(out, len));
  }
  for (size_t len : {size_t(16), size_t(24), size_t(64)}) {
    ASSERT_TRUE(MachineSerialDigest(out, len));
    // The newline written after the serial in SetUp is not part of the hashed input.
    EXPECT_EQ(Bytes(out, out + len), Hash("1970ABC123456", len));
  }
}

TEST_F(Machine, SerialDigestNeedsTheSerial) {
  unlink("/proc/sys/kernel/kest_serial");
  unsigned char out[16];
  EXPECT_FALSE(MachineSerialDigest(out, 16));
}

TEST_F(Machine, ProcessorDigestIsSignatureThenBrandUpToItsNul) {
  unsigned char out[16];
  ASSERT_TRUE(MachineCpuDigest(out, 16));
  Bytes in = CpuInput();
  EXPECT_EQ(in.size(), 4 + std::strlen("Fake CPU @ 2.00GHz"));
  EXPECT_EQ(Bytes(out, out + 16), Hash(in.data(), in.size(), 16));
  // A brand filling all 48 bytes has no NUL: all of it counts.
  std::memset(g_brand, 'B', 48);
  ASSERT_TRUE(MachineCpuDigest(out, 16));
  in = CpuInput();
  EXPECT_EQ(in.size(), 52u);
  EXPECT_EQ(Bytes(out, out + 16), Hash(in.data(), in.size(), 16));
  // Another stepping gives another digest.
  Bytes before(out, out + 16);
  // Flipping the signature's lowest bit must change the digest.
  g_signature ^= 1;
  ASSERT_TRUE(MachineCpuDigest(out, 16));
  EXPECT_NE(Bytes(out, out + 16), before);
}

// Count lines of 0, 65536, -1, a word or nothing are refused; each of the first N MAC lines must
// be exactly 12 hex digits followed by a newline, and any lines after N are ignored.
TEST_F(Machine, NetworkDigestTableOfKernelSettings) {
  struct {
    const char *count;
    const char *macs;
    bool ok;
    Bytes input;
  } cases[] = {
      {"1\n", "001132aabbcc\n", true, {0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcc}},
      {"1\n", "001132AABBCC\nzzz\n", true, {0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcc}},  // only the first N lines count
      {"2\n", "001132aabbcc\n001132AABBCD\n", true, Macs()},
      {"0\n", "001132aabbcc\n", false, {}},
      {"65536\n", "001132aabbcc\n", false, {}},
      {"-1\n", "001132aabbcc\n", false, {}},
      {"two\n", "001132aabbcc\n", false, {}},
      {"", "001132aabbcc\n", false, {}},
      {"1\n", "001132aabbc\n", false, {}},     // 11 digits
      {"1\n", "001132aabbccd\n", false, {}},   // 13 digits
      {"1\n", "001132aabbcg\n", false, {}},    // not hexadecimal
      {"1\n", "001132aabbcc", false, {}},      // no newline
      {"2\n", "001132aabbcc\n", false, {}},    // end of file before N lines
      {"1\n", "", false, {}},
  };
  for (const auto &c : cases) {
    testutil::Spit(VAULT_NETIF_NUM_FILE, c.count);
    testutil::Spit(VAULT_MAC_FILE, c.macs);
    unsigned char out[16];
    bool ok = MachineNetDigest(out, 16);
    EXPECT_EQ(ok, c.ok) << c.count << "|" << c.macs;
    // Digests are compared only when both sides expect success, so a wrong ok value is reported
    // just once.
    if (ok && c.ok) {
      EXPECT_EQ(Bytes(out, out + 16), Hash(c.input.data(), c.input.size(), 16)) << c.macs;
    }
  }
  // With the MAC file gone, the digest fails even though a valid count of 1 remains.
  unlink(VAULT_MAC_FILE);
  unsigned char out[16];
  EXPECT_FALSE(MachineNetDigest(out, 16));
}

TEST_F(Machine, CpuinfoDigestLeavesOutTheFrequencyLines) {
  const std::string a = "processor\t: 0\ncpu MHz\t\t: 1200.000\nmodel name\t: X\nbogomips\t: 4000.00\n\n";
  const std::string b = "processor\t: 0\ncpu MHz\t\t: 3400.125\nmodel name\t: X\nbogomips\t: 4001.17\n\n";
  testutil::Spit("/tmp/cpuinfo-a", a);
  testutil::Spit("/tmp/cpuinfo-b", b);
  unsigned char da[16], db[16];
  ASSERT_TRUE(MachineCpuinfoDigest("/tmp/cpuinfo-a", da, 16));
  ASSERT_TRUE(MachineCpuinfoDigest("/tmp/cpuinfo-b", db, 16));
  EXPECT_EQ(Bytes(da, da + 16), Bytes(db, db + 16));
  // The expected input is the text without the two frequency lines, including the final blank
  // line.
  EXPECT_EQ(Bytes(da, da + 16), Hash(std::string("processor\t: 0\nmodel name\t: X\n\n"), 16));
  // "cpu MHz" with a single tab is an ordinary line.
  testutil::Spit("/tmp/cpuinfo-b", "processor\t: 0\ncpu MHz\t: 1\nmodel name\t: X\n\n");
  ASSERT_TRUE(MachineCpuinfoDigest("/tmp/cpuinfo-b", db, 16));
  EXPECT_NE(Bytes(da, da + 16), Bytes(db, db + 16));
  // An unreadable path makes the digest fail rather than hashing empty text.
  EXPECT_FALSE(MachineCpuinfoDigest("/tmp/no-such-cpuinfo", da, 16));
}

TEST_F(Machine, KeysAndNonceCombineTheDigests) {
  unsigned char key[32], nonce[24];
  ASSERT_TRUE(VaultKeyCurrent(key));
  EXPECT_EQ(Bytes(key, key + 32), CurrentKey());
  ASSERT_TRUE(VaultKeyLegacy(key));
  EXPECT_EQ(Bytes(key, key + 32), LegacyKey());
  ASSERT_TRUE(VaultNonce(nonce));
  EXPECT_EQ(Bytes(nonce, nonce + 24), Nonce());
  // A count of 0 breaks the network digest, and both key derivations depend on it.
  testutil::Spit(VAULT_NETIF_NUM_FILE, "0\n");
  EXPECT_FALSE(VaultKeyCurrent(key));
  EXPECT_FALSE(VaultKeyLegacy(key));
}

// ---- vault file ----------------------------------------------------------

class Vault : public Machine {
 protected:
  // Detaches any tmpfs left mounted on VAULT_DIR by an aborted run before recreating the
  // directory; the plaintext gets a varying byte pattern so that a wrong decryption cannot match
  // it.
  void SetUp() override {
    Machine::SetUp();
    umount2(VAULT_DIR, MNT_DETACH);
    mkdir(VAULT_DIR, 0755);
    unlink(VAULT_FILE);
    for (int i = 0; i < 496; ++i) plain_[i] = static_cast<unsigned char>(i * 7 + 3);
  }
  void TearDown() override {
    umount2(VAULT_DIR, MNT_DETACH);
    Machine::TearDown();
  }
  // secretbox appends a 16-byte tag, so 496 plaintext bytes seal to 512; a smaller size writes a
  // truncated file, for example 511 bytes.
  void Seal(const Bytes &key, size_t size = VAULT_SIZE) {
    unsigned char box[VAULT_SIZE];
    crypto_secretbox_easy(box, plain_, 496, Nonce().data(), key.data());
    unlink(VAULT_FILE);
    testutil::Spit(VAULT_FILE, std::string(reinterpret_cast<char *>(box), size));
  }
  // True only when the file is exactly VAULT_SIZE, authenticates under the key and the serial
  // nonce, and decrypts to the fixture plaintext.
  bool OpensWith(const Bytes &key) {
    std::string box = Slurp(VAULT_FILE);
    unsigned char out[496];
    return box.size() == VAULT_SIZE &&
           crypto_secretbox_open_easy(out, reinterpret_cast<const unsigned char *>(box.data()), VAULT_SIZE,
                                      Nonce().data(), key.data()) == 0 &&
           std::memcmp(out, plain_, 496) == 0;
  }
  // Lists names in VAULT_DIR except ".", ".." and "lost+found", returning an empty list if the
  // directory cannot be opened.
  static std::vector<std::string> DirEntries() {
    std::vector<std::string> out;
    for (auto *d = opendir(VAULT_DIR); d;) {
      dirent *e = readdir(d);
      if (!e) {
        closedir(d);
        break;
      }
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && std::strcmp(e->d_name, "lost+found"))
        out.push_back(e->d_name);
    }
    return out;
  }
  unsigned char plain_[496];
};

TEST_F(Vault, LegacySealLoadsAndFlushReplacesItWithTheCurrentSeal) {
  Seal(LegacyKey());
  // A legacy seal loads but does not count as current; the flush re-seals it under the current
  // key, read-only for the owner.
  EXPECT_FALSE(VaultIsCurrent());
  unsigned char out[496];
  ASSERT_TRUE(VaultLoad(out, sizeof(out)));
  EXPECT_EQ(std::memcmp(out, plain_, 496), 0);
  ASSERT_TRUE(VaultFlush(out, sizeof(out)));
  EXPECT_TRUE(OpensWith(CurrentKey()));
  EXPECT_TRUE(VaultIsCurrent());
  struct stat st;
  ASSERT_EQ(stat(VAULT_FILE, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"Sone.9"}) << "no temporary file is left";
}

TEST_F(Vault, SizesOtherThan496AreRefused) {
  Seal(LegacyKey());
  unsigned char out[512];
  // Load and flush accept exactly 496 bytes, and a null buffer is refused.
  EXPECT_FALSE(VaultLoad(out, 495));
  EXPECT_FALSE(VaultLoad(out, 497));
  EXPECT_FALSE(VaultFlush(out, 512));
  EXPECT_FALSE(VaultLoad(nullptr, 496));
}

TEST_F(Vault, BadVaultFilesAreRefusedWithTheirMessages) {
  struct {
    const char *name;
    std::function<void()> make;
    const char *message;
  } cases[] = {
      {"missing", [] {}, "unable to load the Vault (open), No such file or directory"},
      {"511 bytes", [this] { Seal(LegacyKey(), 511); }, "invalid Vault: st_size"},
      {"directory", [] { mkdir(VAULT_FILE, 0700); }, "invalid Vault: !S_ISREG"},
      {"other key", [this] { Seal(CurrentKey()); }, "fail to decrypt vault"},
  };
  for (const auto &c : cases) {
    unlink(VAULT_FILE);
    // Clears either a file or a directory left at the vault path by the previous case.
    rmdir(VAULT_FILE);
    c.make();
    simlog::Capture log;
    unsigned char out[496];
    EXPECT_FALSE(VaultLoad(out, sizeof(out))) << c.name;
    EXPECT_TRUE(Contains(log.Lines(), c.message)) << c.name;
  }
  rmdir(VAULT_FILE);
}

TEST_F(Vault, CurrentTestFailsQuietlyWithoutVaultAndLoudlyWithoutKey) {
  simlog::Capture log;
  // A missing vault is an ordinary "not current" result and logs nothing.
  EXPECT_FALSE(VaultIsCurrent());
  EXPECT_TRUE(log.Lines().empty());
  Seal(CurrentKey());
  EXPECT_TRUE(VaultIsCurrent());
  // With the key unavailable, the check fails and says so in the log.
  testutil::Spit(VAULT_NETIF_NUM_FILE, "0\n");
  simlog::Capture log2;
  EXPECT_FALSE(VaultIsCurrent());
  EXPECT_TRUE(Contains(log2.Lines(), "fail to get legacy key"));
}

TEST_F(Vault, FailedFlushKeepsTheOldVaultAndLeavesNoTemporaryFile) {
  // A boot partition without room for a second copy of the vault.
  ASSERT_EQ(mount("t", VAULT_DIR, "tmpfs", 0, "size=4k"), 0);
  Seal(LegacyKey());
  const std::string before = Slurp(VAULT_FILE);
  // 496 plaintext bytes plus the 16-byte tag.
  ASSERT_EQ(before.size(), 512u);
  simlog::Capture log;
  EXPECT_FALSE(VaultFlush(plain_, sizeof(plain_)));
  EXPECT_TRUE(Contains(log.Lines(), "unable to flush the Vault (write)"));
  // The failed flush must leave the earlier file byte for byte and no temporary file beside it.
  EXPECT_EQ(Slurp(VAULT_FILE), before);
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"Sone.9"});
}

TEST_F(Vault, FlushWithoutKeyWritesNothing) {
  Seal(LegacyKey());
  const std::string before = Slurp(VAULT_FILE);
  // A count of 0 makes key derivation fail, so the flush must stop before touching the file.
  testutil::Spit(VAULT_NETIF_NUM_FILE, "0\n");
  simlog::Capture log;
  EXPECT_FALSE(VaultFlush(plain_, sizeof(plain_)));
  EXPECT_TRUE(Contains(log.Lines(), "fail to get key"));
  EXPECT_EQ(Slurp(VAULT_FILE), before);
}

}  // namespace
