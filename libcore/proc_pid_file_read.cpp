// Reads the first unsigned number of a pid file: -1 for a null path or a file that does not open,
// 0 when no number parses.
#define KEST_UNIT "proc_pid_file_read"
#include "proc_internal.h"

#include <cstdio>

extern "C" VLIBC_API int VLIBCPidFileRead(const char *path) {
  if (path == nullptr) return -1;
  FILE *f = std::fopen(path, "re");
  if (f == nullptr) return -1;
  unsigned int pid = 0;
  int n = std::fscanf(f, "%u\n", &pid);
  std::fclose(f);
  return n == 1 ? static_cast<int>(pid) : 0;
}
