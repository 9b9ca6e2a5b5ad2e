// Lists the valid service configuration files in the default folder. Each entry ending in ".cfg"
// is checked with ServiceCfgValidate: a passing file's full path is pushed onto the caller's list,
// and a failing file is moved into SERVICECFG_ERROR_DIR. ListPlace supplies a list when *ppList is
// null and frees it again on any early return, so keep() must come after the loop. A list the
// caller passed in is only appended to, never freed here.
#define KEST_UNIT "servicecfg_enum"
#include "servicecfg_internal.h"

#include <kestcore/file.h>
#include <kestcore/sz_list.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// Only the last four characters count, so ".cfg" alone matches and "a.cfg.bak" does not.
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
    // Growing may move the list: the owner holds whichever block is last.
    vlibc::OwnedList names(VLIBCSzListAlloc(1024));
    if (!names) return -1;
    if (VLIBCFileEnumDir(SERVICECFG_DEFAULT_DIR, nullptr, names.addr(), VLIBC_ENUM_FILE) < 0) return -1;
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
      // A failed file is moved aside under the same name. Failures of mkdir or rename are only
      // logged, and the loop goes on to the next entry.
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
