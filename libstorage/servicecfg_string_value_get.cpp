// Copies a top-level string member of the service's merged configuration into szBuf, cut to cbBuf
// - 1 characters, and returns 1. A missing member returns 0 and leaves szBuf as it was, and a
// non-string member raises VLIBC_ERR_BAD_FORMAT. With cbBuf 4, "pause" comes back as "pau".
#define KEST_UNIT "servicecfg_string_value_get"
#include "servicecfg_internal.h"

extern "C" int ServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szBuf, int cbBuf) {
  try {
    if (!szServ || !szKey || !szBuf || cbBuf < 1) {
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    servicecfg::JsonRef root(ServiceCfgRootObjectGet(szServ));
    if (!root) return -1;
    json_object *val = nullptr;
    if (!json_object_object_get_ex(root.get(), szKey, &val)) return 0;
    if (!json_object_is_type(val, json_type_string)) {
      VLIBC_RAISE(VLIBC_ERR_BAD_FORMAT);
      return -1;
    }
    servicecfg::CopyCut(szBuf, cbBuf, json_object_get_string(val));
    return 1;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
