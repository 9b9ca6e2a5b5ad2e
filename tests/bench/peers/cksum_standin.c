/* The cksum stand-in of the simulator (tests/sim/standins/cksum) in C, for
 * the benchmarks: "cksum -o 3 FILE..." prints "CRC SIZE NAME" per file, the
 * CRC-32 of ISO/IEC 8802-3 in decimal, without an interpreter to start. It
 * records no calls. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zlib.h>

static int sum(int fd, unsigned long *crc, unsigned long long *size) {
  static unsigned char buf[1 << 17];
  *crc = crc32(0L, Z_NULL, 0);
  *size = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) {
    *crc = crc32(*crc, buf, (uInt)n);
    *size += (unsigned long long)n;
  }
  return n < 0 ? -1 : 0;
}

int main(int argc, char **argv) {
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-o") == 0 && strcmp(argv[i + 1], "3") == 0)
    i += 2;
  else if (i < argc && strcmp(argv[i], "-o3") == 0)
    i += 1;
  else {
    fprintf(stderr, "cksum stand-in: only -o 3 is provided\n");
    return 1;
  }
  unsigned long crc;
  unsigned long long size;
  if (i == argc) {
    if (sum(0, &crc, &size) != 0) return 1;
    printf("%lu %llu\n", crc, size);
    return 0;
  }
  int rc = 0;
  for (; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || sum(fd, &crc, &size) != 0) {
      fprintf(stderr, "cksum: %s: cannot read\n", argv[i]);
      if (fd >= 0) close(fd);
      rc = 1;
      continue;
    }
    close(fd);
    printf("%lu %llu %s\n", crc, size, argv[i]);
  }
  return rc;
}
