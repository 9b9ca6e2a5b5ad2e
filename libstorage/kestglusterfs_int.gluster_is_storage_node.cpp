#define KEST_UNIT "kestglusterfs_int"
// Whether this node stores bricks of the distributed file system.
#include <keststorage.h>

extern "C" int GlusterIsStorageNode(void) { return GlusterRoleCheck(1); }
