/* The nvme stand-in of the simulator (tests/sim/standins/nvme) in C, for the
 * benchmarks: the same answers from /sim/scenario/nvme/<device>/ for the
 * raw-binary identify and SMART queries, without an interpreter to start, so
 * that a timing of kestnvme against it shows what kestnvme itself costs. It
 * records no calls. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int emit(const char *dev, const char *file) {
  const char *name = strrchr(dev, '/');
  name = name ? name + 1 : dev;
  char path[512];
  snprintf(path, sizeof(path), "/sim/scenario/nvme/%s/%s", name, file);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: No such file or directory\n", dev);
    return 1;
  }
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    if (write(1, buf, (size_t)n) != n) break;
  close(fd);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return 1;
  const char *word = argv[1];
  while (*word == '-') ++word;
  const char *dev = "";
  int raw = 0;
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], "/dev/", 5) == 0) dev = argv[i];
    if (strcmp(argv[i], "--raw-binary") == 0 || strcmp(argv[i], "-b") == 0) raw = 1;
  }
  if (!raw) return 1;
  if (strcmp(word, "id-ctrl") == 0) return emit(dev, "id-ctrl.bin");
  if (strcmp(word, "smart-log") == 0) return emit(dev, "smart-log.bin");
  fprintf(stderr, "nvme: unknown command %s\n", argv[1]);
  return 1;
}
