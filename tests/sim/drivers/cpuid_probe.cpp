// Prints what the processor itself answers, straight from the instruction:
// "<leaf 1 EAX as 4 bytes in memory order, hex> <brand string 48 bytes, hex>".
// Simulator tests derive the vault's current key from it on their own.
#include <cpuid.h>

#include <cstdio>
#include <cstring>

int main() {
  unsigned int r[4] = {0, 0, 0, 0};
  unsigned char sig[4] = {0}, brand[48] = {0};
  if (__get_cpuid(1, &r[0], &r[1], &r[2], &r[3])) std::memcpy(sig, &r[0], 4);
  for (unsigned int i = 0; i < 3; ++i) {
    unsigned int b[4] = {0, 0, 0, 0};
    if (__get_cpuid(0x80000002u + i, &b[0], &b[1], &b[2], &b[3])) std::memcpy(brand + 16 * i, b, 16);
  }
  for (unsigned char c : sig) std::printf("%02x", c);
  std::printf(" ");
  for (unsigned char c : brand) std::printf("%02x", c);
  std::printf("\n");
  return 0;
}
