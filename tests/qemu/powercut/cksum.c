/* cksum for the power-cut machine: "cksum -o 3 FILE..." prints "CRC SIZE NAME"
 * per file, the CRC being historic algorithm 3 (the 32-bit CRC of ISO/IEC
 * 8802-3: reflected, initial and final value all ones), as the platform's
 * cksum does. Exits 1 after a file it cannot read. Built statically. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint32_t table[256];

static void init(void) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
}

int main(int argc, char **argv) {
  init();
  int rc = 0, i = 1;
  if (i < argc && strcmp(argv[i], "-o") == 0) i += 2;
  for (; i < argc; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (!f) {
      rc = 1;
      continue;
    }
    uint32_t crc = 0xFFFFFFFFu;
    unsigned long long size = 0;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
      for (size_t j = 0; j < n; j++) crc = table[(crc ^ buf[j]) & 0xFF] ^ (crc >> 8);
      size += n;
    }
    if (ferror(f)) rc = 1;
    fclose(f);
    printf("%u %llu %s\n", crc ^ 0xFFFFFFFFu, size, argv[i]);
  }
  return rc;
}
