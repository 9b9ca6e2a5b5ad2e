#define KEST_UNIT "servicecfg_enum"  // log unit: starts every log line of this file
#include "servicecfg_internal.h"

#include <kestcore/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

struct ListFree {
  void operator()(VLIBCSzList *l) const { VLIBCSzListFree(l); }
};

bool EndsInCfg(const char *name) {
  size_t n = strlen(name);
  return n >= 4 && strcmp(name + n - 4, ".cfg") == 0;
}

}  // namespace

extern "C" int KESTServiceCfgEnum(VLIBCSzList **ppList) {
  try {
    if (!ppList) {
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    servicecfg::ListPlace place(ppList, 1024);
    if (!place.ok()) return -1;
    VLIBCSzList *raw = VLIBCSzListAlloc(1024);
    if (!raw) return -1;
    std::unique_ptr<VLIBCSzList, ListFree> names(raw);
    if (VLIBCFileEnumDir(SERVICECFG_DEFAULT_DIR, nullptr, &raw, VLIBC_ENUM_FILE) < 0) {
      names.release();
      VLIBCSzListFree(raw);
      return -1;
    }
    names.release();
    names.reset(raw);
    for (int i = 0; i < names->count; ++i) {
      const char *name = VLIBCSzListGet(names.get(), i);
      if (!name || !EndsInCfg(name)) continue;
      char path[256];
      // A cut path could name another file: such a name is passed over.
      if (snprintf(path, sizeof(path), "%s/%s", SERVICECFG_DEFAULT_DIR, name) >= static_cast<int>(sizeof(path)))
        continue;
      if (ServiceCfgValidate(path) == 0) {
        VLIBCSzListPush(ppList, path);
        continue;
      }
      char errPath[256];
      if (snprintf(errPath, sizeof(errPath), "%s/%s", SERVICECFG_ERROR_DIR, name) >= static_cast<int>(sizeof(errPath)))
        continue;
      if (mkdir(SERVICECFG_ERROR_DIR, 0755) < 0)
        VLIBC_LOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", SERVICECFG_ERROR_DIR, errno);
      if (rename(path, errPath) < 0)
        VLIBC_LOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", path, errPath, errno);
    }
    place.keep();
    return 0;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
