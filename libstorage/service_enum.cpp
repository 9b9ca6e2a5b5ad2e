// Turns the valid base file paths from KESTServiceCfgEnum into service names. Each name is the
// text after the last slash with its four-character extension dropped.
#define KEST_UNIT "service_enum"
#include "servicecfg_internal.h"

#include <cstring>

extern "C" int KESTServiceEnum(VLIBCSzList **ppList) {
  if (!ppList) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  servicecfg::ListPlace place(ppList, 512);
  if (!place.ok()) return -1;
  VLIBCSzList *paths = VLIBCSzListAlloc(512);
  if (!paths) return -1;
  int ret = 0;
  if (KESTServiceCfgEnum(&paths) < 0) {
    ret = -1;
  } else {
    for (int i = 0; i < paths->count; ++i) {
      const char *path = VLIBCSzListGet(paths, i);
      if (!path) continue;
      const char *slash = strrchr(path, '/');
      char name[256];
      servicecfg::CopyCut(name, sizeof(name), slash ? slash + 1 : path);
      size_t n = strlen(name);
      // "/usr/kest/etc/kestservice.d/web.cfg" gives "web.cfg" and then "web"; a name shorter than
      // four characters becomes empty.
      name[n >= 4 ? n - 4 : 0] = '\0';
      VLIBCSzListPush(ppList, name);
    }
  }
  VLIBCSzListFree(paths);
  if (ret == 0) place.keep();
  return ret;
}
