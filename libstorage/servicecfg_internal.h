// Shared between the service configuration units; not installed.
#ifndef SERVICECFG_INTERNAL_H
#define SERVICECFG_INTERNAL_H

#include <keststorage/servicecfg.h>

#include <kestcore/list.h>
#include <kestcore/unit.hpp>
#include <kestcore/unique_fd.hpp>

#include <json-c/json.h>

#include <kestcore/file.h>
#include <keststorage/fs.h>

// Paths are built into buffers of this many characters plus the NUL.
#define SERVICECFG_PATH_MAX 4095

// Logs the failed argument check in the library's common wording.
#define SERVICECFG_LOG_BADARG(cond) VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", cond, 0)

namespace servicecfg {

// Gives the caller's list place a list when it holds none yet; the list made
// here is freed again (and the place emptied) unless the operation keeps it.
class ListPlace {
 public:
  ListPlace(VLIBCSzList **place, int size) : place_(place) {
    if (place_ && !*place_) made_ = (*place_ = VLIBCSzListAlloc(size)) != nullptr;
  }
  ListPlace(const ListPlace &) = delete;
  ListPlace &operator=(const ListPlace &) = delete;
  ~ListPlace() {
    if (made_) {
      VLIBCSzListFree(*place_);
      *place_ = nullptr;
    }
  }
  bool ok() const { return place_ && *place_; }
  void keep() { made_ = false; }

 private:
  VLIBCSzList **place_;
  bool made_ = false;
};

struct InfoItem {
  int key;
  const char *member;
  const char *parent;  // nullptr: top level
  int type;            // layer a write goes to
};

// Searched in this order.
inline constexpr InfoItem kInfoItems[] = {
    {SERVICECFG_INFO_VOLUME, "volume", "required_resource", SERVICECFG_TYPE_OVERRIDE},
    {SERVICECFG_INFO_SHARE, "share", "required_resource", SERVICECFG_TYPE_OVERRIDE},
    {SERVICECFG_INFO_CUSTOM, "custom", nullptr, SERVICECFG_TYPE_RUNTIME},
    {SERVICECFG_INFO_UPSTART, "upstart", "init_job_map", SERVICECFG_TYPE_OVERRIDE},
    {SERVICECFG_INFO_SYSV, "sysv", "init_job_map", SERVICECFG_TYPE_OVERRIDE},
    {SERVICECFG_INFO_REQUIRED, "required_kestservice", nullptr, SERVICECFG_TYPE_OVERRIDE},
    {SERVICECFG_INFO_CONFLICT, "conflict_kestservice", nullptr, SERVICECFG_TYPE_OVERRIDE},
    {SERVICECFG_INFO_FIREWALL, "firewall_section_map", nullptr, SERVICECFG_TYPE_OVERRIDE},
    {SERVICECFG_INFO_REQUEST, "request_service", nullptr, SERVICECFG_TYPE_OVERRIDE},
};

// The item of key; null after raising VLIBC_ERR_BAD_PARAMETER at site when
// the key names none.
inline const InfoItem *InfoItemFind(int key, vlibc::RaiseSite site) {
  for (const InfoItem &it : kInfoItems)
    if (it.key == key) return &it;
  site.Raise(VLIBC_ERR_BAD_PARAMETER);
  return nullptr;
}

// True when o is a JSON object; false after raising VLIBC_ERR_BAD_FORMAT at
// site otherwise.
inline bool IsObject(json_object *o, vlibc::RaiseSite site) {
  if (json_object_is_type(o, json_type_object)) return true;
  site.Raise(VLIBC_ERR_BAD_FORMAT);
  return false;
}

// Owns one json-c reference.
class JsonRef {
 public:
  JsonRef() = default;
  explicit JsonRef(json_object *o) : o_(o) {}
  JsonRef(const JsonRef &) = delete;
  JsonRef &operator=(const JsonRef &) = delete;
  ~JsonRef() { reset(); }
  json_object *get() const { return o_; }
  explicit operator bool() const { return o_ != nullptr; }
  json_object *release() {
    json_object *o = o_;
    o_ = nullptr;
    return o;
  }
  void reset(json_object *o = nullptr) {
    if (o_) json_object_put(o_);
    o_ = o;
  }

 private:
  json_object *o_ = nullptr;
};

// Copies src into dst (size bytes, size >= 1), cut to size - 1 characters.
inline void CopyCut(char *dst, int size, const char *src) {
  int i = 0;
  for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

}  // namespace servicecfg

#endif
