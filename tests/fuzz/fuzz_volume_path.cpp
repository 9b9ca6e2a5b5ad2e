// Volume path parsing: KESTVolumePathParse and KESTVolumePathRootParse on
// arbitrary text. Checks that a found root is terminated inside its field,
// names a volume path itself, and is a root of itself.
#include <keststorage.h>

#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));  // the parser's debug lines stay out of the host's log
  std::string path(reinterpret_cast<const char *>(data), size);
  path = path.c_str();  // up to the first NUL, as a C caller would pass it

  int num = -1, type = -1;
  int rc = KESTVolumePathParse(path.c_str(), &num, &type);
  if (rc != 0 && rc != 1) std::abort();
  if (rc == 1 && (num < 0 || (type != VOL_LOC_INTERNAL && type != VOL_LOC_EUNIT && type != VOL_LOC_USB &&
                              type != VOL_LOC_ESATA && type != VOL_LOC_GLUSTER)))
    std::abort();

  VOL_ROOT root;
  std::memset(&root, 0x5a, sizeof(root));
  if (KESTVolumePathRootParse(path.c_str(), &root) == 0) {
    if (std::memchr(root.szRoot, '\0', sizeof(root.szRoot)) == nullptr) std::abort();
    if (std::strncmp(root.szRoot, "/volume", 7) != 0) std::abort();
    VOL_ROOT again{};
    if (KESTVolumePathRootParse(root.szRoot, &again) != 0) std::abort();
    if (again.location != root.location) std::abort();
  }
  return 0;
}
