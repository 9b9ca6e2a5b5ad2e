// Reads one layer of a service's configuration as a JSON object, and the caller owns the returned
// reference. A missing default file is an error, while a missing override or runtime file yields
// an empty object, so those layers may be absent. The default layer must also pass
// ServiceCfgValidate, which reopens and reparses the file. An override or runtime file that parses
// to something other than an object is deleted and gives null.
#define KEST_UNIT "servicecfg_root_object_get"
#include "servicecfg_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The parsed file, or an empty object when it cannot be parsed.
json_object *ParseOrEmpty(const char *path) {
  // A file that cannot be opened or parsed becomes an empty object rather than a failure. For the
  // default layer, the validation below still rejects such a file.
  json_object *o = nullptr;
  vlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd) o = json_object_from_fd(fd.get());
  return o ? o : json_object_new_object();
}

}  // namespace

extern "C" json_object *ServiceCfgRootObjectGetByType(const char *szServ, int type) {
  try {
    if (!szServ) {
      SERVICECFG_LOG_BADARG("((void *)0) != szServ");
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return nullptr;
    }
    char path[SERVICECFG_PATH_MAX + 1];
    if (ServiceCfgConfigPathGet(type, szServ, path, sizeof(path)) < 0) {
      VLIBC_LOG(LOG_ERR, "Fail to get config for service [%s]", szServ);
      return nullptr;
    }
    struct stat st;
    // Only a regular file counts as present; a directory of that name is treated like a missing
    // file.
    bool present = stat(path, &st) == 0 && S_ISREG(st.st_mode);
    if (!present && type == SERVICECFG_TYPE_DEFAULT) {
      VLIBC_LOG(LOG_ERR, "service config for service [%s] is not exist", szServ);
      return nullptr;
    }
    servicecfg::JsonRef obj(present ? ParseOrEmpty(path) : json_object_new_object());
    if (!obj) {
      VLIBC_LOG(LOG_ERR, "Failed to create json object for service [%s]", szServ);
      return nullptr;
    }
    bool isObject = json_object_is_type(obj.get(), json_type_object);
    if (type == SERVICECFG_TYPE_DEFAULT) {
      if (!isObject) {
        VLIBC_LOG(LOG_ERR, "Incorrect object format on service [%s]", szServ);
        return nullptr;
      }
      if (ServiceCfgValidate(path) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to validate service file [%s]", path);
        return nullptr;
      }
    } else if (!isObject) {
      // Valid JSON of the wrong shape would hide the layer for good: drop it.
      VLIBC_LOG(LOG_ERR, "Incorrect object format on service [%s] type [%d] config, remove file [%s]", szServ,
                type, path);
      unlink(path);
      return nullptr;
    }
    return obj.release();
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
}
