// Copies the cluster id only for a node that joined; a role below 1 is passed straight back as the
// answer.
#define KEST_UNIT "kestglusterfs_int"
// Cluster identifier of a joined node.
#include <keststorage.h>

#include <kestcore/unit.hpp>

extern "C" int GlusterIdGet(char *buf, int size) {
  int role = GlusterJoinedRoleGet();
  if (role < 1) return role;
  if (buf == nullptr || size < 64) {
    VLIBC_LOG(LOG_ERR, "Bad Parameter");
    return -1;
  }
  return GlusterConfGet("gluster_id", buf, size);
}
