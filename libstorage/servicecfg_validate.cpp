// Checks that a service configuration file is JSON whose members match a fixed table of rules.
// ServiceCfgValidate reads and parses the file, and ConfigRulesHold walks the rules in table order
// and stops at the first failure. RuleHolds checks one key, looking it up either at the top level
// or inside the named parent object. Every failure is logged and reported as VLIBC_ERR_BAD_FORMAT,
// except a file that cannot be opened.
#define KEST_UNIT "servicecfg_validate"
#include "servicecfg_internal.h"

#include <cerrno>
#include <fcntl.h>

namespace {

// One expected member: the key looked up inside parent, its required JSON type, and whether it may
// be absent.
struct Rule {
  const char *key;
  const char *parent;  // nullptr: top level
  json_type type;
  bool optional;
};

// Taken in this order; the first broken rule is the one reported.
constexpr Rule kRules[] = {
    {"service_name", nullptr, json_type_string, true},
    {"user_controllable", nullptr, json_type_string, true},
    {"support_one_click_enable", nullptr, json_type_string, true},
    {"auto_start", nullptr, json_type_string, false},
    {"volume", "required_resource", json_type_array, true},
    {"share", "required_resource", json_type_array, true},
    {"custom", "required_resource", json_type_array, true},
    {"init_job_map", nullptr, json_type_object, false},
    {"upstart", "init_job_map", json_type_array, false},
    {"sysv", "init_job_map", json_type_array, true},
    {"required_kestservice", nullptr, json_type_array, true},
    {"conflict_kestservice", nullptr, json_type_array, true},
    {"firewall_section_map", nullptr, json_type_array, true},
    {"status_hook", nullptr, json_type_string, true},
    {"start_hook", nullptr, json_type_string, true},
    {"stop_hook", nullptr, json_type_string, true},
    {"restart_hook", nullptr, json_type_string, true},
    {"reload_hook", nullptr, json_type_string, true},
    {"display_name", nullptr, json_type_string, true},
    {"skip_bootup_check", nullptr, json_type_string, true},
    {"request_service", nullptr, json_type_array, true},
    {"set_start_on_bootup", nullptr, json_type_string, true},
    {"set_stop_on_bootup", nullptr, json_type_string, true},
};

// true when the rule holds (or does not apply).
bool RuleHolds(json_object *root, const Rule &r) {
  json_object *parent = root;
  if (r.parent) {
    // A missing parent makes an optional rule hold and a required rule fail, as for upstart when
    // init_job_map is absent.
    if (!json_object_object_get_ex(root, r.parent, &parent)) {
      if (r.optional) return true;
      VLIBC_LOG(LOG_ERR, "required object [%s] is not exist", r.parent);
      return false;
    }
    // A parent that exists but is not an object fails even an optional rule; for example,
    // "required_resource": "x" fails the volume row.
    if (!json_object_is_type(parent, json_type_object)) {
      VLIBC_LOG(LOG_ERR, "[%s] is not a json type object", r.parent);
      return false;
    }
  }
  json_object *val = nullptr;
  if (!json_object_object_get_ex(parent, r.key, &val)) {
    if (r.optional) return true;
    // A required top-level object is reported like a missing parent: it is
    // the parent of the rows that follow.
    if (!r.parent && r.type == json_type_object)
      VLIBC_LOG(LOG_ERR, "required object [%s] is not exist", r.key);
    else
      VLIBC_LOG(LOG_ERR, "required key [%s] not exist", r.key);
    return false;
  }
  if (!json_object_is_type(val, r.type)) {
    VLIBC_LOG(LOG_ERR, "[%s] json type is not correct", r.key);
    return false;
  }
  // A present array must have elements even for an optional rule: "sysv": [] fails, while an
  // absent sysv holds.
  if (r.type == json_type_array && json_object_array_length(val) == 0) {
    VLIBC_LOG(LOG_ERR, "[%s] json array is empty", r.key);
    return false;
  }
  return true;
}

}  // namespace

namespace servicecfg {

// For example, {"auto_start":"yes"} fails at init_job_map, before upstart is tried, and logs the
// missing object.
bool ConfigRulesHold(json_object *root) {
  // A top-level array or scalar has no members, so its first required
  // rule fails like a missing key.
  for (const Rule &r : kRules) {
    if (!RuleHolds(root, r)) return false;
  }
  return true;
}

}  // namespace servicecfg

extern "C" int ServiceCfgValidate(const char *szPath) {
  try {
    if (!szPath) {
      VLIBC_LOG(LOG_ERR, "Bad Parameters.");
      VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
      return -1;
    }
    vlibc::UniqueFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
      // A missing file raises VLIBC_ERR_FILE_MISSING and any other open error raises
      // VLIBC_ERR_SYSCALL; neither is logged here.
      VLIBC_RAISE(errno == ENOENT ? VLIBC_ERR_FILE_MISSING : VLIBC_ERR_SYSCALL);
      return -1;
    }
    servicecfg::JsonRef root(json_object_from_fd(fd.get()));
    if (!root) {
      VLIBC_LOG(LOG_ERR, "[%s] is not a json format file.", szPath);
      VLIBC_RAISE(VLIBC_ERR_BAD_FORMAT);
      return -1;
    }
    if (!servicecfg::ConfigRulesHold(root.get())) {
      VLIBC_LOG(LOG_ERR, "[%s] CheckFromat failed", szPath);
      VLIBC_RAISE(VLIBC_ERR_BAD_FORMAT);
      return -1;
    }
    return 0;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
}
