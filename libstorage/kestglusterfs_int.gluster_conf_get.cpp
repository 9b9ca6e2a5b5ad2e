// Reads one key of the distributed file system settings file. When no settings file exists the
// answer is 0 and buf is left untouched; otherwise buf is cleared before the read.
#define KEST_UNIT "kestglusterfs_int"
// One key of the distributed file system settings.
#include <keststorage.h>

#include <kestcore/unit.hpp>

#include <cstring>

extern "C" int GlusterConfGet(const char *key, char *buf, int size) {
  if (key == nullptr) {
    VLIBC_LOG(LOG_ERR, "Bad Parameter");
    return -1;
  }
  if (!VLIBCFileIsRegular(KEST_GLUSTER_CONF_PATH)) return 0;
  if (buf != nullptr && size > 0) std::memset(buf, 0, static_cast<size_t>(size));
  return VLIBCFileGetKeyValue(KEST_GLUSTER_CONF_PATH, key, buf, size, 0);
}
