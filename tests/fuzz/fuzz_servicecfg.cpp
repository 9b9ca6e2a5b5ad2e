#define KEST_UNIT "fuzz_servicecfg"  // log unit of the library helpers this target includes
// Service configuration validation on JSON input. The input is written as a
// base file and validated; the answer must be the rule table's verdict on the
// first JSON value of the text (checked by a model of the table), the object
// walk alone must agree, a printed-and-reparsed configuration must keep its
// verdict, laying it over a valid base must keep every member it brings and
// the base's others, and the item lists read from it hold each string of the
// array once.
#include "fuzz_check.h"
#include "fuzz_kv_common.h"

#include "servicecfg_internal.h"

#include <json-c/json.h>
#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace {

struct Rule {
  const char *key;
  const char *parent;
  json_type type;
  bool optional;
};

// The rule table of a base file, in its order.
const Rule kModel[] = {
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

json_object *Member(json_object *o, const char *key) {
  if (!json_object_is_type(o, json_type_object)) return nullptr;
  json_object *v = nullptr;
  return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

bool Has(json_object *o, const char *key) {
  return json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, nullptr);
}

bool ModelValid(json_object *root) {
  for (const Rule &r : kModel) {
    json_object *parent = root;
    if (r.parent) {
      if (!Has(root, r.parent)) {
        if (r.optional) continue;
        return false;
      }
      parent = Member(root, r.parent);
      if (!json_object_is_type(parent, json_type_object)) return false;
    }
    if (!Has(parent, r.key)) {
      if (r.optional) continue;
      return false;
    }
    json_object *v = Member(parent, r.key);
    if (!json_object_is_type(v, r.type)) return false;
    if (r.type == json_type_array && json_object_array_length(v) == 0) return false;
  }
  return true;
}

int ValidateText(const std::string &text) {
  fuzzkv::WriteScratch(reinterpret_cast<const unsigned char *>(text.data()), text.size());
  return ServiceCfgValidate(fuzzkv::ScratchPath().c_str());
}

const char kBase[] =
    "{\"auto_start\":\"yes\",\"init_job_map\":{\"upstart\":[\"svc\"]},"
    "\"required_resource\":{\"volume\":[\"v1\"]},\"display_name\":\"base\",\"custom\":[\"c\"]}";

void CheckLists(json_object *obj) {
  for (const servicecfg::InfoItem &it : servicecfg::kInfoItems) {
    json_object *parent = it.parent ? Member(obj, it.parent) : obj;
    if (!parent) continue;
    VLIBCSzList *list = VLIBCSzListAlloc(0);
    CHECK(list != nullptr);
    const int n = ServiceCfgListGetFromArray(parent, it.member, &list);
    std::set<std::string> want;
    json_object *arr = Member(parent, it.member);
    if (json_object_is_type(arr, json_type_array)) {
      for (size_t i = 0; i < json_object_array_length(arr); ++i) {
        json_object *el = json_object_array_get_idx(arr, i);
        if (json_object_is_type(el, json_type_string)) want.insert(json_object_get_string(el));
      }
    }
    CHECK(n == list->count && n == static_cast<int>(want.size()));
    std::set<std::string> got;
    for (int i = 0; i < list->count; ++i) CHECK(got.insert(VLIBCSzListGet(list, i)).second);
    CHECK(got == want);
    VLIBCSzListFree(list);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  const std::string text(reinterpret_cast<const char *>(data), size);

  // The first JSON value of the text, as the file reader takes it.
  json_tokener *tok = json_tokener_new();
  CHECK(tok != nullptr);
  servicecfg::JsonRef obj(json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size())));
  json_tokener_free(tok);

  const int rc = ValidateText(text);
  CHECK(rc == 0 || rc == -1);
  if (rc == -1) CHECK(VLIBCErrGet() == VLIBC_ERR_BAD_FORMAT);
  CHECK((rc == 0) == (obj && ModelValid(obj.get())));
  if (!obj) return 0;
  CHECK(servicecfg::ConfigRulesHold(obj.get()) == ModelValid(obj.get()));

  // Printed and read again, the configuration keeps its verdict.
  const char *printed = json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PRETTY);
  CHECK(printed != nullptr);
  CHECK((ValidateText(printed) == 0) == ModelValid(obj.get()));

  CheckLists(obj.get());

  // Laid over a valid base, as an override layer is.
  servicecfg::JsonRef base(json_tokener_parse(kBase));
  CHECK(base && ModelValid(base.get()));
  ServiceCfgObjectMerge(obj.get(), base.get());
  if (json_object_is_type(obj.get(), json_type_object)) {
    json_object_object_foreach(obj.get(), key, val) { CHECK(Member(base.get(), key) == val); }
    servicecfg::JsonRef orig(json_tokener_parse(kBase));
    json_object_object_foreach(orig.get(), okey, oval) {
      if (!Has(obj.get(), okey)) CHECK(json_object_equal(Member(base.get(), okey), oval));
    }
    CHECK(json_object_object_length(base.get()) >= json_object_object_length(obj.get()));
  }
  CHECK(servicecfg::ConfigRulesHold(base.get()) == ModelValid(base.get()));
  return 0;
}
