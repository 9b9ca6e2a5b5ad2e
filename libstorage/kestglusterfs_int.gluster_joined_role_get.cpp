#define KEST_UNIT "kestglusterfs_int"
// Role of a node that joined the distributed file system.
#include <keststorage.h>

extern "C" int GlusterJoinedRoleGet(void) {
  if (VLIBCFileCheckKeyValue(VLIBC_KESTINFO_CURRENT, "join_kos_cms", "yes", 0) != 1) return 0;
  char id[64] = "";
  int r = GlusterConfGet("gluster_id", id, sizeof(id));
  if (r < 1) return r;
  return GlusterRoleGet();
}
