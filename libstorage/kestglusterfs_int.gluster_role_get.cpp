#define KEST_UNIT "kestglusterfs_int"
// Role bits of this node in the distributed file system.
#include <keststorage.h>

#include <cstdlib>

extern "C" int GlusterRoleGet(void) {
  char buf[8] = "";
  int r = GlusterConfGet("role", buf, sizeof(buf));
  if (r < 1) return r;
  char *end = nullptr;
  long role = std::strtol(buf, &end, 10);
  if (end == buf || role < 1 || role > 15) return 0;
  return static_cast<int>(role);
}
