#define KEST_UNIT "kestglusterfs_int"
// Whether the joined role carries any of the given role bits.
#include <keststorage.h>

extern "C" int GlusterRoleCheck(int roleBits) {
  int role = GlusterJoinedRoleGet();
  if (role <= 0) return role;
  return (role & roleBits) ? 1 : 0;
}
