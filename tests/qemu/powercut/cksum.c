/* cksum for the power-cut machine: "cksum -o 3 FILE..." prints "CRC SIZE NAME"
 * per file ("CRC SIZE" for its standard input when no file is named), the CRC being historic algorithm 3 (the 32-bit CRC of ISO/IEC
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

/* CRC and size of what f holds; 1 after a read error. */
static int sum(FILE *f, uint32_t *crc_out, unsigned long long *size_out) {
  uint32_t crc = 0xFFFFFFFFu;
  unsigned long long size = 0;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    for (size_t j = 0; j < n; j++) crc = table[(crc ^ buf[j]) & 0xFF] ^ (crc >> 8);
    size += n;
  }
  *crc_out = crc ^ 0xFFFFFFFFu;
  *size_out = size;
  return ferror(f) ? 1 : 0;
}

int main(int argc, char **argv) {
  init();
  int rc = 0, i = 1;
  uint32_t crc;
  unsigned long long size;
  if (i < argc && strcmp(argv[i], "-o") == 0) i += 2;
  if (i >= argc) {
    rc = sum(stdin, &crc, &size);
    printf("%u %llu\n", crc, size);
    return rc;
  }
  for (; i < argc; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (!f) {
      rc = 1;
      continue;
    }
    if (sum(f, &crc, &size)) rc = 1;
    fclose(f);
    printf("%u %llu %s\n", crc, size, argv[i]);
  }
  return rc;
}
