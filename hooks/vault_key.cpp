// Derives machine-bound secrets with unkeyed BLAKE2b (libsodium's generichash) from three sources:
// the factory serial, the internal interfaces' MAC addresses, and the processor. Each source is
// hashed to a 16-byte part digest, and the 48 bytes of parts are hashed into the 32-byte vault
// key. The current and legacy keys differ only in their processor part. The nonce is the serial's
// digest at 24 bytes. Secrets sit in SecureBuf or are wiped by Wiper or sodium_memzero before
// their memory goes.
#define KEST_UNIT "updater_hook_pre_lib"
// Machine digests, the vault's keys and its nonce.
#include "updt_vault.h"
#include "updt_vault_internal.h"

#include "kest_cpuid.h"

#include <keststorage/serial.h>

#include <kestcore/unique_file.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using vault::DigestLengthOk;
using vault::SecureBuf;
using vault::Wiper;

namespace {

constexpr size_t kPartDigest = 16;
// The cap keeps the allocation of 6 * count small: at most 393210 bytes.
constexpr unsigned long kMaxNetifs = 65535;

using vlibc::UniqueFile;

// The count of internal interfaces: an unsigned decimal number, 1 to 65535.
bool NetifCountGet(unsigned long *count) {
  UniqueFile f(std::fopen(VAULT_NETIF_NUM_FILE, "re"));
  if (!f) return false;
  char buf[32] = {0};
  if (!std::fgets(buf, sizeof(buf), f.get())) return false;
  const char *p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  // A digit must come first because strtoul would accept a sign and wrap "-1" to a huge count.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  char *end = nullptr;
  unsigned long n = std::strtoul(p, &end, 10);
  // strtoul reports overflow only through errno (ERANGE), so errno is cleared before the call.
  if (errno != 0) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  // Trailing blanks and the newline are accepted, but "4x" or 0 is refused.
  if (*end != '\0' || n < 1 || n > kMaxNetifs) return false;
  *count = n;
  return true;
}

// One line of the MAC address file: exactly 12 hexadecimal digits and "\n".
bool MacLineParse(const char *line, ssize_t len, unsigned char *mac) {
  // 13 is the 12 digits plus "\n", so a last line without its newline fails.
  if (len != 13 || line[12] != '\n') return false;
  for (int i = 0; i < 12; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
  unsigned int b[6];
  // The isxdigit loop comes first so that sscanf cannot take a sign or "0x". For example,
  // "001122aabbcc\n" gives the bytes 00 11 22 aa bb cc.
  if (std::sscanf(line, "%02x%02x%02x%02x%02x%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(b[i]);
  sodium_memzero(b, sizeof(b));
  return true;
}

}  // namespace

extern "C" bool MachineSerialDigest(unsigned char *out, size_t len) {
  if (!out || !DigestLengthOk(len) || sodium_init() < 0) return false;
  // The serial is hashed only up to its first NUL. The Wiper clears the buffer on every return
  // path.
  char serial[36] = {0};
  Wiper wipe(serial, sizeof(serial));
  if (KESTSerialGet(serial, sizeof(serial)) != 0) return false;
  return crypto_generichash(out, len, reinterpret_cast<const unsigned char *>(serial), std::strlen(serial), nullptr,
                            0) == 0;
}

extern "C" bool MachineNetDigest(unsigned char *out, size_t len) {
  if (!out || !DigestLengthOk(len) || sodium_init() < 0) return false;
  unsigned long count = 0;
  if (!NetifCountGet(&count)) return false;
  UniqueFile f(std::fopen(VAULT_MAC_FILE, "re"));
  if (!f) return false;
  // The buffer holds 6 bytes per interface, in file order; two interfaces give 12 hashed bytes.
  // Lines beyond count are ignored, and too few lines fail.
  SecureBuf macs(6 * count);
  if (!macs) return false;
  char *raw = nullptr;
  size_t cap = 0;
  bool ok = true;
  for (unsigned long i = 0; i < count && ok; ++i) {
    ssize_t n = getline(&raw, &cap, f.get());
    ok = n > 0 && MacLineParse(raw, n, macs.get() + 6 * i);
  }
  if (raw) {
    // getline's buffer held MAC text, so its whole capacity is wiped before it is freed.
    sodium_memzero(raw, cap);
    std::free(raw);
  }
  if (!ok) return false;
  return crypto_generichash(out, len, macs.get(), macs.size(), nullptr, 0) == 0;
}

extern "C" bool MachineCpuDigest(unsigned char *out, size_t len) {
  if (!out || !DigestLengthOk(len) || sodium_init() < 0) return false;
  unsigned char input[4 + 48] = {0};
  Wiper wipe(input, sizeof(input));
  uint32_t regs[4] = {0};
  // Leaf 1's EAX is the processor signature. Leaves 0x80000002 to 0x80000004 each give 16 bytes of
  // the brand string, in EAX, EBX, ECX, EDX order.
  KESTCpuId(1, regs);
  std::memcpy(input, &regs[0], 4);
  for (uint32_t i = 0; i < 3; ++i) {
    KESTCpuId(0x80000002u + i, regs);
    std::memcpy(input + 4 + 16 * i, regs, 16);
  }
  // Only the signature and the brand up to its first NUL are hashed. If the brand leaves return
  // zeros, only the 4 signature bytes are hashed.
  size_t brand = strnlen(reinterpret_cast<const char *>(input + 4), 48);
  return crypto_generichash(out, len, input, 4 + brand, nullptr, 0) == 0;
}

extern "C" bool MachineCpuinfoDigest(const char *path, unsigned char *out, size_t len) {
  if (!path || !out || !DigestLengthOk(len) || sodium_init() < 0) return false;
  UniqueFile f(std::fopen(path, "re"));
  if (!f) return false;
  SecureBuf state(crypto_generichash_statebytes());
  if (!state) return false;
  auto *st = reinterpret_cast<crypto_generichash_state *>(state.get());
  if (crypto_generichash_init(st, nullptr, 0, len) != 0) return false;
  char *raw = nullptr;
  size_t cap = 0;
  ssize_t n;
  // The frequency lines change with the processor's load; they stay out.
  while ((n = getline(&raw, &cap, f.get())) > 0) {
    // The patterns use /proc/cpuinfo's tab spacing, so a line spaced differently is still hashed.
    if (std::strstr(raw, "cpu MHz\t\t:") || std::strstr(raw, "bogomips\t:")) continue;
    crypto_generichash_update(st, reinterpret_cast<const unsigned char *>(raw), static_cast<size_t>(n));
  }
  // A read error ends the loop just as end of file does, so it is checked separately.
  bool readOk = !std::ferror(f.get());
  std::free(raw);
  if (!readOk) return false;
  return crypto_generichash_final(st, out, len) == 0;
}

extern "C" bool VaultKeyCurrent(unsigned char *key) {
  if (!key) return false;
  // The layout is serial, net, then cpu digest, each 16 bytes, hashed as one 48-byte input.
  SecureBuf parts(3 * kPartDigest);
  if (!parts) return false;
  if (!MachineSerialDigest(parts.get(), kPartDigest) || !MachineNetDigest(parts.get() + kPartDigest, kPartDigest) ||
      !MachineCpuDigest(parts.get() + 2 * kPartDigest, kPartDigest))
    return false;
  return crypto_generichash(key, VAULT_KEY_SIZE, parts.get(), parts.size(), nullptr, 0) == 0;
}

extern "C" bool VaultKeyLegacy(unsigned char *key) {
  if (!key) return false;
  SecureBuf part(kPartDigest);
  SecureBuf state(crypto_generichash_statebytes());
  if (!part || !state) return false;
  auto *st = reinterpret_cast<crypto_generichash_state *>(state.get());
  // Feeding three 16-byte updates yields the same hash as hashing their concatenation. The part
  // buffer is reused, each digest being overwritten after it is fed.
  if (crypto_generichash_init(st, nullptr, 0, VAULT_KEY_SIZE) != 0) return false;
  if (!MachineSerialDigest(part.get(), kPartDigest)) return false;
  crypto_generichash_update(st, part.get(), kPartDigest);
  if (!MachineNetDigest(part.get(), kPartDigest)) return false;
  crypto_generichash_update(st, part.get(), kPartDigest);
  if (!MachineCpuinfoDigest(VAULT_CPUINFO_FILE, part.get(), kPartDigest)) return false;
  crypto_generichash_update(st, part.get(), kPartDigest);
  return crypto_generichash_final(st, key, VAULT_KEY_SIZE) == 0;
}

extern "C" bool VaultNonce(unsigned char *nonce) {
  // Both keys share this nonce.
  return nonce && MachineSerialDigest(nonce, VAULT_NONCE_SIZE);
}
