// Service configuration store: rule table, layers and merge, run keys,
// enumeration with the error directory, items, atomic writes. Runs inside the
// simulator, so the configuration directories are the sandbox's own.
#include "test_files.h"

#include <keststorage.h>

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Refuses to run outside the simulator: these paths are the host's own there.
class SimulatorOnly : public ::testing::Environment {
 public:
  // Runs before any test. The check uses `/sim/out`, which is writable only inside the simulator.
  // Exit code 77 is the usual "skipped" status, and `_exit` leaves without running any test or
  // teardown.
  void SetUp() override {
    if (access("/sim/out", W_OK) != 0) {
      fprintf(stderr, "servicecfg_test writes system paths: run it through ctest (inside the simulator)\n");
      _exit(77);
    }
  }
};
// Registering during static initialisation makes the check apply to every test. Google Test takes
// ownership of the environment object.
const auto *const kSimulatorOnly = ::testing::AddGlobalTestEnvironment(new SimulatorOnly);

// Every path helper below builds on these layer directories, taken from the library's own
// constants.
const std::string kBase = SERVICECFG_DEFAULT_DIR;
const std::string kOverride = SERVICECFG_OVERRIDE_DIR;
const std::string kRuntime = SERVICECFG_RUNTIME_DIR;
const std::string kErrorDir = SERVICECFG_ERROR_DIR;

// The smallest base file that passes the rule table.
const char kMinimal[] = R"({"auto_start":"yes","init_job_map":{"upstart":["svc"]}})";

using testutil::Slurp;

// Creates any missing parent directories, then truncates, so each call fully replaces the file.
void Put(const std::string &path, const std::string &text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string BasePath(const std::string &svc) { return kBase + "/" + svc + ".cfg"; }
std::string OverridePath(const std::string &svc) { return kOverride + "/" + svc + ".cfg"; }
std::string RuntimePath(const std::string &svc) { return kRuntime + "/" + svc + ".cfg"; }

// Lets `List` free a `VLIBCSzList` through the library's own free function.
struct ListDeleter {
  void operator()(VLIBCSzList *l) const { VLIBCSzListFree(l); }
};
using List = std::unique_ptr<VLIBCSzList, ListDeleter>;

// Copies entries by index up to `count`, so the result keeps the list's order.
std::vector<std::string> Items(const VLIBCSzList *l) {
  std::vector<std::string> v;
  for (int i = 0; i < l->count; ++i) v.emplace_back(VLIBCSzListGet(l, i));
  return v;
}

// Log lines sent from now on (the simulator's receiver writes them to a file).
class LogWatch {
 public:
  // Records the size of the syslog file at construction. `Text` returns only what was appended
  // after that.
  LogWatch() : start_(Size()) {}
  // Waits until a line holding `last` arrived (lines arrive in order), then
  // tells whether `fragment` is among the new lines.
  bool Saw(const std::string &fragment, const std::string &last) const {
    // Polls up to 300 times at 10 ms intervals, about three seconds, before reporting a failure.
    for (int i = 0; i < 300; ++i) {
      std::string t = Text();
      // The fragment is checked only once `last` has appeared. Lines arrive in order, so
      // everything logged before it is already present.
      if (t.find(last) != std::string::npos) return t.find(fragment) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no log line with: " << last;
    return false;
  }
  std::string Text() const {
    std::string all = Slurp("/sim/out/syslog");
    // If the file has not grown, or has shrunk, there is no new text.
    return all.size() > start_ ? all.substr(start_) : std::string();
  }

 private:
  static size_t Size() {
    struct stat st;
    // A missing file counts as size 0, so everything written later is new.
    return stat("/sim/out/syslog", &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }
  size_t start_;
};

class ServiceCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with the three layer directories empty.
    for (const auto &d : {kBase, kOverride, kRuntime}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
  }
};

// ---- paths -------------------------------------------------------------

TEST_F(ServiceCfg, PathOfEachLayerAndRefusedArguments) {
  char buf[4096];
  const struct {
    int type;
    const char *path;
  } cases[] = {
      {SERVICECFG_TYPE_DEFAULT, "/usr/kest/etc/kestservice.d/nfs.cfg"},
      {SERVICECFG_TYPE_OVERRIDE, "/usr/kest/etc/kestservice.override/nfs.cfg"},
      {SERVICECFG_TYPE_RUNTIME, "/run/kestservice/service/nfs.cfg"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(ServiceCfgConfigPathGet(c.type, "nfs", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, c.path);
  }
  char small[10];
  // A 10-byte buffer holds 9 characters plus NUL. The path is cut to "/run/kest", and the call
  // still returns 0.
  ASSERT_EQ(ServiceCfgConfigPathGet(SERVICECFG_TYPE_RUNTIME, "nfs", small, sizeof(small)), 0);
  EXPECT_STREQ(small, "/run/kest");

  for (int type : {-1, 3}) {
    // Clearing the error first proves that the failing call sets `VLIBC_ERR_BAD_PARAMETER` itself.
    VLIBCErrSet(0, "x", 0);
    EXPECT_EQ(ServiceCfgConfigPathGet(type, "nfs", buf, sizeof(buf)), -1) << type;
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
  EXPECT_EQ(ServiceCfgConfigPathGet(0, nullptr, buf, sizeof(buf)), -1);
  EXPECT_EQ(ServiceCfgConfigPathGet(0, "nfs", nullptr, 10), -1);
  // Created just before the zero-size call, so only the log line from that call is examined.
  LogWatch w;
  EXPECT_EQ(ServiceCfgConfigPathGet(0, "nfs", buf, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  // The expected text keeps the library's spelling exactly.
  EXPECT_TRUE(w.Saw("servicecfg_config_path_get:", "Invaild Argument (0 < cbPath)=[0]"));
}

// ---- rule table --------------------------------------------------------

struct RuleCase {
  const char *name;
  // A null `json` means no file is written, which gives the "missing" case.
  const char *json;   // nullptr: no file
  int rc;
  unsigned err;
  // The specific rule failure that must be logged before the general "CheckFromat failed" line.
  const char *line;   // rule line expected before "CheckFromat failed", or nullptr
};

// Rules are checked in a fixed order, and only the first broken one is reported. In
// `first_broken_rule_wins`, `display_name` and an empty `upstart` are both wrong, yet the missing
// `auto_start` is reported. A top-level array is reported the same way as an object that lacks
// `auto_start`.
const RuleCase kRuleCases[] = {
    {"minimal", kMinimal, 0, 0, nullptr},
    {"full", R"({"service_name":"a","user_controllable":"yes","support_one_click_enable":"no","auto_start":"no",
      "required_resource":{"volume":["v"],"share":["s"],"custom":["c"]},
      "init_job_map":{"upstart":["a"],"sysv":["b"]},"required_kestservice":["r"],"conflict_kestservice":["c"],
      "firewall_section_map":["f"],"status_hook":"s","start_hook":"s","stop_hook":"s","restart_hook":"s",
      "reload_hook":"s","display_name":"A","skip_bootup_check":"no","request_service":["x"],
      "set_start_on_bootup":"y","set_stop_on_bootup":"n","unknown":42})",
     0, 0, nullptr},
    {"no_auto_start", R"({"init_job_map":{"upstart":["a"]}})", -1, VLIBC_ERR_BAD_FORMAT,
     "required key [auto_start] not exist"},
    {"auto_start_number", R"({"auto_start":1,"init_job_map":{"upstart":["a"]}})", -1, VLIBC_ERR_BAD_FORMAT,
     "[auto_start] json type is not correct"},
    {"auto_start_null", R"({"auto_start":null,"init_job_map":{"upstart":["a"]}})", -1, VLIBC_ERR_BAD_FORMAT,
     "[auto_start] json type is not correct"},
    {"service_name_array", R"({"service_name":[],"auto_start":"yes","init_job_map":{"upstart":["a"]}})", -1,
     VLIBC_ERR_BAD_FORMAT, "[service_name] json type is not correct"},
    {"no_init_job_map", R"({"auto_start":"yes"})", -1, VLIBC_ERR_BAD_FORMAT,
     "required object [init_job_map] is not exist"},
    {"init_job_map_array", R"({"auto_start":"yes","init_job_map":["a"]})", -1, VLIBC_ERR_BAD_FORMAT,
     "[init_job_map] json type is not correct"},
    {"no_upstart", R"({"auto_start":"yes","init_job_map":{"sysv":["a"]}})", -1, VLIBC_ERR_BAD_FORMAT,
     "required key [upstart] not exist"},
    {"empty_upstart", R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", -1, VLIBC_ERR_BAD_FORMAT,
     "[upstart] json array is empty"},
    {"empty_sysv", R"({"auto_start":"yes","init_job_map":{"upstart":["a"],"sysv":[]}})", -1,
     VLIBC_ERR_BAD_FORMAT, "[sysv] json array is empty"},
    {"resource_string", R"({"auto_start":"yes","required_resource":"x","init_job_map":{"upstart":["a"]}})", -1,
     VLIBC_ERR_BAD_FORMAT, "[required_resource] is not a json type object"},
    {"resource_empty_object", R"({"auto_start":"yes","required_resource":{},"init_job_map":{"upstart":["a"]}})",
     0, 0, nullptr},
    {"resource_volume_empty",
     R"({"auto_start":"yes","required_resource":{"volume":[]},"init_job_map":{"upstart":["a"]}})", -1,
     VLIBC_ERR_BAD_FORMAT, "[volume] json array is empty"},
    {"resource_custom_string",
     R"({"auto_start":"yes","required_resource":{"custom":"c"},"init_job_map":{"upstart":["a"]}})", -1,
     VLIBC_ERR_BAD_FORMAT, "[custom] json type is not correct"},
    {"request_service_object", R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"request_service":{}})",
     -1, VLIBC_ERR_BAD_FORMAT, "[request_service] json type is not correct"},
    {"first_broken_rule_wins", R"({"display_name":1,"init_job_map":{"upstart":[]}})", -1, VLIBC_ERR_BAD_FORMAT,
     "required key [auto_start] not exist"},
    {"top_level_array", R"([1,2])", -1, VLIBC_ERR_BAD_FORMAT, "required key [auto_start] not exist"},
    {"not_json", "auto_start=yes\n", -1, VLIBC_ERR_BAD_FORMAT, nullptr},
    {"missing", nullptr, -1, VLIBC_ERR_FILE_MISSING, nullptr},
};

// Derives from `ServiceCfg`, so every case starts with empty layer directories.
class Rules : public ServiceCfg, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(Rules, ValidateAgainstTheRuleTable) {
  const RuleCase &c = GetParam();
  // The case name is part of the file name, so each case writes and logs a distinct path.
  std::string path = BasePath(std::string("rule_") + c.name);
  if (c.json) Put(path, c.json);
  LogWatch w;
  VLIBCErrSet(0, "x", 0);
  EXPECT_EQ(ServiceCfgValidate(path.c_str()), c.rc);
  // A file that passes must leave the cleared error at 0.
  if (c.rc == 0) {
    EXPECT_EQ(VLIBCErrGet(), 0u);
    return;
  }
  EXPECT_EQ(VLIBCErrGet(), c.err);
  if (c.line) {
    EXPECT_TRUE(w.Saw(std::string("servicecfg_validate:") , "[" + path + "] CheckFromat failed"));
    EXPECT_NE(w.Text().find(c.line), std::string::npos) << w.Text();
  } else if (c.json) {
    EXPECT_TRUE(w.Saw("servicecfg_validate:", "[" + path + "] is not a json format file."));
  }
}

// Names each instance after its case, for example
// `Table/Rules.ValidateAgainstTheRuleTable/minimal`.
INSTANTIATE_TEST_SUITE_P(Table, Rules, ::testing::ValuesIn(kRuleCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceCfg, ValidateRefusesNullAndUnreadablePaths) {
  EXPECT_EQ(ServiceCfgValidate(nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  // A path through a regular file exists in part but cannot be opened.
  Put("/tmp/plainfile", "x");
  // Passing through a regular file makes the open fail with a system error. That gives
  // `VLIBC_ERR_SYSCALL`, not the `VLIBC_ERR_FILE_MISSING` a plainly absent file gives.
  EXPECT_EQ(ServiceCfgValidate("/tmp/plainfile/a.cfg"), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_SYSCALL);
}

// ---- layers and merge --------------------------------------------------

TEST_F(ServiceCfg, MergeIsShallowAndLayersApplyInOrder) {
  Put(BasePath("m"), R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},
      "required_resource":{"volume":["v1"],"share":["s0"]},"keep":"base"})");
  Put(OverridePath("m"), R"({"auto_start":"no","required_resource":{"share":["s1"]}})");
  // The override's `auto_start` of "no" wins over the base's "yes".
  EXPECT_EQ(KESTServiceIsEnabled("m"), 0);

  json_object *o = ServiceCfgRootObjectGet("m");
  ASSERT_NE(o, nullptr);
  json_object *rr = json_object_object_get(o, "required_resource");
  // The merge is shallow. The override's `required_resource` replaces the whole base object, so
  // "volume" disappears even though the override never mentions it.
  EXPECT_FALSE(json_object_object_get_ex(rr, "volume", nullptr)) << "override must hide the base's volume list";
  EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(json_object_object_get(rr, "share"), 0)), "s1");
  // A key that no upper layer names keeps its base value.
  EXPECT_STREQ(json_object_get_string(json_object_object_get(o, "keep")), "base");
  json_object_put(o);

  List l(VLIBCSzListAlloc(512));
  // The getter takes `VLIBCSzList**` and may replace the list. Ownership is therefore released for
  // the call and taken back afterwards with `reset`.
  VLIBCSzList *raw = l.release();
  EXPECT_EQ(KESTServiceCfgConfigInfoGet("m", SERVICECFG_INFO_VOLUME, &raw), 0);
  EXPECT_EQ(raw->count, 0);
  l.reset(raw);

  // A runtime layer is applied after the override, and its "yes" makes the service enabled again.
  Put(RuntimePath("m"), R"({"auto_start":"yes"})");
  EXPECT_EQ(KESTServiceIsEnabled("m"), 1);
}

TEST_F(ServiceCfg, MergeFunctionLeavesNonObjectsAlone) {
  json_object *dst = json_tokener_parse(R"({"a":{"x":1},"b":2})");
  json_object *src = json_tokener_parse(R"({"a":{"y":2},"c":[1]})");
  json_object *arr = json_tokener_parse("[1]");
  // A non-object on either side, a null source, or a merge into itself must all leave `dst`
  // unchanged, as the next check shows.
  ServiceCfgObjectMerge(arr, dst);
  ServiceCfgObjectMerge(src, arr);
  ServiceCfgObjectMerge(nullptr, dst);
  ServiceCfgObjectMerge(dst, dst);
  EXPECT_STREQ(json_object_to_json_string_ext(dst, JSON_C_TO_STRING_PLAIN), R"({"a":{"x":1},"b":2})");
  // Each source key replaces the destination's whole value and is placed after the untouched keys.
  // For example, `{"a":{"x":1},"b":2}` merged with `{"a":{"y":2},"c":[1]}` gives
  // `{"b":2,"a":{"y":2},"c":[1]}`.
  ServiceCfgObjectMerge(src, dst);
  json_object_put(src);  // dst keeps its own references
  EXPECT_STREQ(json_object_to_json_string_ext(dst, JSON_C_TO_STRING_PLAIN), R"({"b":2,"a":{"y":2},"c":[1]})");
  json_object_put(dst);
  json_object_put(arr);
}

TEST_F(ServiceCfg, BrokenUpperLayersAreIgnoredOrRemoved) {
  Put(BasePath("b"), kMinimal);
  Put(OverridePath("b"), "{not json");
  Put(RuntimePath("b"), R"(["an","array"])");
  // The base's "yes" still decides the result because neither broken layer is used.
  EXPECT_EQ(KESTServiceIsEnabled("b"), 1);
  EXPECT_FALSE(fs::exists(RuntimePath("b"))) << "an array runtime file is deleted when read";
  EXPECT_TRUE(fs::exists(OverridePath("b"))) << "an unparsable override is only ignored";
}

TEST_F(ServiceCfg, InvalidOrMissingBaseMakesEveryQueryFail) {
  Put(BasePath("bad"), R"({"init_job_map":{"upstart":["a"]}})");
  Put(OverridePath("bad"), R"({"auto_start":"yes"})");
  LogWatch w;
  // The base is validated on its own. A base without `auto_start` is rejected even though the
  // override supplies one.
  EXPECT_EQ(ServiceCfgRootObjectGet("bad"), nullptr);
  EXPECT_TRUE(w.Saw("servicecfg_root_object_get:", "Failed to validate service file [" + BasePath("bad") + "]"));
  // A service that cannot be read is reported as not enabled (0), not as an error.
  EXPECT_EQ(KESTServiceIsEnabled("bad"), 0);
  char buf[8];
  EXPECT_EQ(ServiceCfgStringValueGet("none", "auto_start", buf, sizeof(buf)), -1);
  EXPECT_TRUE(w.Saw("servicecfg_root_object_get:", "service config for service [none] is not exist"));
}

// ---- string values and run keys -----------------------------------------

TEST_F(ServiceCfg, StringValueCopiesCutsOrRefuses) {
  Put(BasePath("s"), R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"long":"abcdefghij","num":5})");
  char buf[5];
  // A present string is cut to fit the 5-byte buffer ("abcd") and still returns 1. An absent key
  // returns 0.
  EXPECT_EQ(ServiceCfgStringValueGet("s", "long", buf, sizeof(buf)), 1);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(ServiceCfgStringValueGet("s", "absent", buf, sizeof(buf)), 0);
  VLIBCErrSet(0, "x", 0);
  // A number where a string is expected fails with `VLIBC_ERR_BAD_FORMAT`.
  EXPECT_EQ(ServiceCfgStringValueGet("s", "num", buf, sizeof(buf)), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_FORMAT);
  EXPECT_EQ(ServiceCfgStringValueGet("s", "long", buf, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(ServiceCfgStringValueGet("s", nullptr, buf, sizeof(buf)), -1);
}

// The values are cut to five characters and then compared exactly and case-sensitively. "pauseXYZ"
// counts as "pause", "nooooo" becomes "noooo" and is rejected, and "yesss" for `pause` is not
// "yes". `pause` only matters when `auto_start` is "yes".
TEST_F(ServiceCfg, RunKeyAndEnabledFromAutoStartAndPause) {
  const struct {
    const char *autoStart;
    const char *pause;  // nullptr: absent
    int rc;
    int key;
    int enabled;
  } cases[] = {
      {"yes", nullptr, 0, SERVICE_RUNKEY_START, 1},
      {"yes", "yes", 0, SERVICE_RUNKEY_PAUSE, 1},
      {"yes", "no", 0, SERVICE_RUNKEY_START, 1},
      {"yes", "yesss", 0, SERVICE_RUNKEY_START, 1},
      {"no", "yes", 0, SERVICE_RUNKEY_STOP, 0},
      {"pause", nullptr, 0, SERVICE_RUNKEY_PAUSE, 1},
      {"pauseXYZ", nullptr, 0, SERVICE_RUNKEY_PAUSE, 1},  // cut to five characters
      {"YES", nullptr, -1, 0, 0},
      {"maybe", nullptr, -1, 0, 0},
      {"nooooo", nullptr, -1, 0, 0},
      {"", nullptr, -1, 0, 0},
  };
  for (const auto &c : cases) {
    std::string j = std::string(R"({"auto_start":")") + c.autoStart + R"(","init_job_map":{"upstart":["a"]})";
    if (c.pause) j += std::string(R"(,"pause":")") + c.pause + "\"";
    // Every case rewrites the same base file.
    Put(BasePath("rk"), j + "}");
    int key = 0;
    // Attaches the JSON being tested to any failure inside this iteration.
    SCOPED_TRACE(j);
    EXPECT_EQ(KESTServiceCfgRunKeyGet("rk", &key), c.rc);
    if (c.rc == 0) EXPECT_EQ(key, c.key);
    else EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_FORMAT);
    // START and PAUSE both count as enabled. STOP and unreadable values do not.
    EXPECT_EQ(KESTServiceIsEnabled("rk"), c.enabled);
  }
  Put(BasePath("rk"), R"({"auto_start":"yes","pause":7,"init_job_map":{"upstart":["a"]}})");
  int key = 0;
  // A `pause` that is not a string makes the run key unreadable.
  EXPECT_EQ(KESTServiceCfgRunKeyGet("rk", &key), -1);
  EXPECT_EQ(KESTServiceCfgRunKeyGet("rk", nullptr), -1);
  EXPECT_EQ(KESTServiceCfgRunKeyGet("nosuch", &key), -1);
  // A null name gives "not enabled" rather than -1.
  EXPECT_EQ(KESTServiceIsEnabled(nullptr), 0);
}

TEST_F(ServiceCfg, PackageOnlyWhenIsPackageIsExactlyYes) {
  const struct {
    const char *extra;
    int pkg;
  } cases[] = {{R"(,"is_package":"yes")", 1}, {R"(,"is_package":"Yes")", 0}, {R"(,"is_package":"yes!")", 0},
               {R"(,"is_package":true)", 0}, {"", 0}};
  for (const auto &c : cases) {
    Put(BasePath("p"), std::string(R"({"auto_start":"yes","init_job_map":{"upstart":["a"]})") + c.extra + "}");
    EXPECT_EQ(KESTServiceIsPackage("p"), c.pkg) << c.extra;
  }
  EXPECT_EQ(KESTServiceIsPackage(nullptr), 0);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// ---- enumeration ---------------------------------------------------------

TEST_F(ServiceCfg, EnumerationListsValidFilesAndMovesInvalidOnes) {
  // The error directory is removed so this enumeration has to create it. Its mode is checked
  // further down.
  fs::remove_all(kErrorDir);
  Put(BasePath("a"), kMinimal);
  Put(BasePath("zz"), kMinimal);
  // Invalid bases: `noauto` fails a rule and `garbage` is not JSON. Neither is listed, and both
  // are moved to the error directory.
  Put(BasePath("noauto"), R"({"init_job_map":{"upstart":["a"]}})");
  Put(BasePath("garbage"), "{{{");
  // Names that do not end in ".cfg", a file named "cfg", and a directory named "dir.cfg" must not
  // appear in the listing either.
  Put(kBase + "/x.cfg.bak", kMinimal);
  Put(kBase + "/cfg", kMinimal);
  fs::create_directories(kBase + "/dir.cfg");

  List paths(VLIBCSzListAlloc(512));
  VLIBCSzList *raw = paths.release();
  ASSERT_EQ(KESTServiceCfgEnum(&raw), 0);
  paths.reset(raw);
  std::vector<std::string> got = Items(paths.get());
  // Compared as sets because the listing order is not fixed.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{BasePath("a"), BasePath("zz")}));

  EXPECT_FALSE(fs::exists(BasePath("noauto")));
  EXPECT_FALSE(fs::exists(BasePath("garbage")));
  EXPECT_TRUE(fs::exists(kErrorDir + "/noauto.cfg"));
  EXPECT_TRUE(fs::exists(kErrorDir + "/garbage.cfg"));
  EXPECT_EQ((fs::status(kErrorDir).permissions() & fs::perms::all), fs::perms(0755));
  EXPECT_TRUE(fs::exists(kBase + "/x.cfg.bak"));

  // Second run: the invalid files are gone from the listing for good; an
  // existing error directory is only logged.
  LogWatch w;
  // A top-level array fails validation, so this file is moved as well.
  Put(BasePath("late"), "[]");
  List names(VLIBCSzListAlloc(512));
  raw = names.release();
  // Gives bare service names, not full paths.
  ASSERT_EQ(KESTServiceEnum(&raw), 0);
  names.reset(raw);
  got = Items(names.get());
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), (std::set<std::string>{"a", "zz"}));
  // Waits for the failure line for "late". Then checks that the earlier mkdir of the existing
  // error directory was logged with errno 17 (`EEXIST`) and did not stop the enumeration.
  EXPECT_TRUE(w.Saw("Failed to mkdir [" + kErrorDir + "] errno=17", "CheckFromat failed"));
  EXPECT_TRUE(fs::exists(kErrorDir + "/late.cfg"));

  EXPECT_EQ(KESTServiceCfgEnum(nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(KESTServiceEnum(nullptr), -1);
}

TEST_F(ServiceCfg, EnumerationFailsWithoutTheBaseDirectory) {
  fs::remove_all(kBase);
  List l(VLIBCSzListAlloc(512));
  VLIBCSzList *raw = l.release();
  EXPECT_EQ(KESTServiceCfgEnum(&raw), -1);
  // On failure, the list the caller passed in stays usable and empty, so it is re-adopted and
  // freed normally.
  EXPECT_EQ(KESTServiceEnum(&raw), -1);
  EXPECT_EQ(raw->count, 0);
  l.reset(raw);
}

TEST_F(ServiceCfg, EnumerationGrowsTheCallersList) {
  // Sixty long names force the caller's list to grow beyond its first allocation.
  for (int i = 0; i < 60; ++i) Put(BasePath("service_with_a_long_name_" + std::to_string(i)), kMinimal);
  VLIBCSzList *raw = VLIBCSzListAlloc(512);
  ASSERT_GE(VLIBCSzListPush(&raw, "already"), 0);
  ASSERT_EQ(KESTServiceEnum(&raw), 0);
  List l(raw);
  // 61 = the existing "already" entry plus 60 services. The existing entry keeps index 0.
  ASSERT_EQ(l->count, 61);
  EXPECT_STREQ(VLIBCSzListGet(l.get(), 0), "already");
  std::set<std::string> got;
  for (int i = 1; i < 61; ++i) got.insert(VLIBCSzListGet(l.get(), i));
  EXPECT_EQ(got.size(), 60u);
  EXPECT_TRUE(got.count("service_with_a_long_name_59"));
}

// A place that holds no list yet is given one, filled; a failed enumeration
// leaves the place empty again.
TEST_F(ServiceCfg, EnumerationFillsAnEmptyListPlace) {
  Put(BasePath("a"), kMinimal);
  Put(BasePath("b"), kMinimal);
  struct {
    const char *name;
    // A function pointer lets both enumerations go through the same checks.
    int (*enumerate)(VLIBCSzList **);
    std::set<std::string> expected;
  } cases[] = {
      {"paths", KESTServiceCfgEnum, {BasePath("a"), BasePath("b")}},
      {"names", KESTServiceEnum, {"a", "b"}},
  };
  for (const auto &c : cases) {
    VLIBCSzList *raw = nullptr;
    ASSERT_EQ(c.enumerate(&raw), 0) << c.name;
    ASSERT_NE(raw, nullptr) << c.name;
    List l(raw);
    std::vector<std::string> got = Items(l.get());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.expected) << c.name;
  }
  fs::remove_all(kBase);
  for (const auto &c : cases) {
    VLIBCSzList *raw = nullptr;
    EXPECT_EQ(c.enumerate(&raw), -1) << c.name;
    // A failed enumeration into a null place leaves it null, so the caller has nothing to free.
    EXPECT_EQ(raw, nullptr) << c.name;
  }
}

// ---- items ---------------------------------------------------------------

TEST_F(ServiceCfg, ItemGetAddsEachStringOnceInArrayOrder) {
  // The arrays hold duplicates and a non-string (7) to show how items are added. "custom" sits at
  // the top level here.
  Put(BasePath("i"), R"({"auto_start":"yes","init_job_map":{"upstart":["u1","u2","u1"],"sysv":["s"]},
      "required_resource":{"volume":["/volume2","/volume1","/volume2",7]},
      "custom":["c1"],"required_kestservice":["r1"],"conflict_kestservice":["k1"],
      "firewall_section_map":["f1"],"request_service":["q1"]})");
  const struct {
    int key;
    std::vector<std::string> want;
  } cases[] = {
      {SERVICECFG_INFO_VOLUME, {"/volume1", "/volume2"}},  // "/volume1" was there already
      {SERVICECFG_INFO_SHARE, {"/volume1"}},
      {SERVICECFG_INFO_UPSTART, {"/volume1", "u1", "u2"}},
      {SERVICECFG_INFO_SYSV, {"/volume1", "s"}},
      {SERVICECFG_INFO_REQUIRED, {"/volume1", "r1"}},
      {SERVICECFG_INFO_CONFLICT, {"/volume1", "k1"}},
      {SERVICECFG_INFO_FIREWALL, {"/volume1", "f1"}},
      {SERVICECFG_INFO_CUSTOM, {"/volume1", "c1"}},
      {SERVICECFG_INFO_REQUEST, {"/volume1", "q1"}},
  };
  for (const auto &c : cases) {
    VLIBCSzList *l = VLIBCSzListAlloc(512);
    // Starting every list with "/volume1" shows that entries already present are not added again.
    // For VOLUME, "/volume2" is added, "/volume1" and the second "/volume2" are skipped, and 7 is
    // ignored.
    VLIBCSzListPush(&l, "/volume1");
    EXPECT_EQ(KESTServiceCfgConfigInfoGet("i", c.key, &l), 0) << c.key;
    EXPECT_EQ(Items(l), c.want) << c.key;
    VLIBCSzListFree(l);
  }
  VLIBCSzList *l = VLIBCSzListAlloc(512);
  // Each of these keys is refused with `VLIBC_ERR_BAD_PARAMETER`.
  for (int key : {0, 3, 129, 512, -1}) {
    VLIBCErrSet(0, "x", 0);
    EXPECT_EQ(KESTServiceCfgConfigInfoGet("i", key, &l), -1) << key;
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
  VLIBCSzList *none = nullptr;
  // Unlike the enumerations, the item getter refuses a null list place.
  EXPECT_EQ(KESTServiceCfgConfigInfoGet("i", 1, &none), -1);
  EXPECT_EQ(KESTServiceCfgConfigInfoGet("i", 1, nullptr), -1);
  EXPECT_EQ(KESTServiceCfgConfigInfoGet("nosuch", 1, &l), -1);
  // A parent that is no object, laid over by a layer.
  Put(OverridePath("i"), R"({"init_job_map":"broken"})");
  VLIBCErrSet(0, "x", 0);
  // The override's string replaces the whole `init_job_map` object, so UPSTART has nothing to
  // read. The call fails with a format error and leaves the list empty.
  EXPECT_EQ(KESTServiceCfgConfigInfoGet("i", SERVICECFG_INFO_UPSTART, &l), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_FORMAT);
  EXPECT_EQ(l->count, 0);
  VLIBCSzListFree(l);
}

TEST_F(ServiceCfg, ListFromArrayCountsAndRefusesBadParameters) {
  json_object *o = json_tokener_parse(R"({"a":["x","y","x"],"s":"str"})");
  VLIBCSzList *l = VLIBCSzListAlloc(512);
  // Both calls return 2 although the second adds nothing. The result is therefore not the number
  // of new entries.
  EXPECT_EQ(ServiceCfgListGetFromArray(o, "a", &l), 2);
  EXPECT_EQ(ServiceCfgListGetFromArray(o, "a", &l), 2);
  // A key that is not an array, or is absent, yields 0, not an error.
  EXPECT_EQ(ServiceCfgListGetFromArray(o, "s", &l), 0);
  EXPECT_EQ(ServiceCfgListGetFromArray(o, "missing", &l), 0);
  EXPECT_EQ(ServiceCfgListGetFromArray(nullptr, "a", &l), -1);
  EXPECT_EQ(ServiceCfgListGetFromArray(o, nullptr, &l), -1);
  EXPECT_EQ(ServiceCfgListGetFromArray(o, "a", nullptr), -1);
  VLIBCSzListFree(l);
  json_object_put(o);
}

TEST_F(ServiceCfg, ItemSetWritesOnlyItsOwnLayer) {
  const std::string base = R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"custom":["base"]})";
  Put(BasePath("w"), base);
  Put(OverridePath("w"), R"({"display_name":"W","required_resource":"junk"})");
  Put(RuntimePath("w"), R"({"custom":["c1","c2"],"other":"keep"})");
  // A snapshot of the override, used to prove it is not touched when the runtime layer is written.
  const std::string override = Slurp(OverridePath("w"));

  // custom with an empty list: removed from the runtime layer only.
  VLIBCSzList *empty = VLIBCSzListAlloc(512);
  // CUSTOM lives in the runtime layer. An empty list removes the key there and keeps the file's
  // other keys.
  ASSERT_EQ(KESTServiceCfgConfigInfoSet("w", SERVICECFG_INFO_CUSTOM, empty), 0);
  VLIBCSzListFree(empty);
  json_object *rt = json_object_from_file(RuntimePath("w").c_str());
  ASSERT_NE(rt, nullptr);
  EXPECT_FALSE(json_object_object_get_ex(rt, "custom", nullptr));
  EXPECT_STREQ(json_object_get_string(json_object_object_get(rt, "other")), "keep");
  json_object_put(rt);
  EXPECT_EQ(Slurp(BasePath("w")), base);
  EXPECT_EQ(Slurp(OverridePath("w")), override);

  // volume: the non-object parent is replaced, the list kept in order.
  VLIBCSzList *l = VLIBCSzListAlloc(512);
  for (const char *s : {"/volume3", "/volume1", "/volume3"}) VLIBCSzListPush(&l, s);
  // VOLUME lives in the override layer. The "junk" string parent is replaced by an object, and the
  // list is written as given, duplicates included.
  ASSERT_EQ(KESTServiceCfgConfigInfoSet("w", SERVICECFG_INFO_VOLUME, l), 0);
  json_object *ov = json_object_from_file(OverridePath("w").c_str());
  ASSERT_NE(ov, nullptr);
  // `NOSLASHESCAPE` keeps "/" from being printed as "\/", so the text can be compared directly.
  EXPECT_STREQ(json_object_to_json_string_ext(json_object_object_get(ov, "required_resource"),
                                              JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE),
               R"({"volume":["/volume3","/volume1","/volume3"]})");
  EXPECT_STREQ(json_object_get_string(json_object_object_get(ov, "display_name")), "W");
  json_object_put(ov);
  VLIBCSzListClear(l);
  ASSERT_EQ(KESTServiceCfgConfigInfoGet("w", SERVICECFG_INFO_VOLUME, &l), 0);
  // Reading back skips the repeated "/volume3", leaving two entries.
  EXPECT_EQ(Items(l), (std::vector<std::string>{"/volume3", "/volume1"}));

  // A null list removes; the written file is pretty JSON with mode 0644.
  ASSERT_EQ(KESTServiceCfgConfigInfoSet("w", SERVICECFG_INFO_VOLUME, nullptr), 0);
  // A newline inside the file shows it was written pretty-printed, not as one plain line.
  EXPECT_NE(Slurp(OverridePath("w")).find('\n'), std::string::npos);
  EXPECT_EQ(fs::status(OverridePath("w")).permissions() & fs::perms::all, fs::perms(0644));
  VLIBCSzListClear(l);
  ASSERT_EQ(KESTServiceCfgConfigInfoGet("w", SERVICECFG_INFO_VOLUME, &l), 0);
  EXPECT_EQ(l->count, 0);

  // Upstart into a missing override directory and a service without one.
  fs::remove_all(kOverride);
  VLIBCSzListClear(l);
  VLIBCSzListPush(&l, "job");
  // UPSTART is written to the override layer. The missing override directory is created with mode
  // 0755, and the base is not touched.
  ASSERT_EQ(KESTServiceCfgConfigInfoSet("w", SERVICECFG_INFO_UPSTART, l), 0);
  EXPECT_EQ(fs::status(kOverride).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(Slurp(BasePath("w")), base);

  // The same out-of-range keys are refused by the setter.
  for (int key : {0, 3, 1024}) EXPECT_EQ(KESTServiceCfgConfigInfoSet("w", key, l), -1) << key;
  EXPECT_EQ(KESTServiceCfgConfigInfoSet(nullptr, 1, l), -1);
  VLIBCSzListFree(l);
}

// ---- atomic writes ---------------------------------------------------------

std::vector<std::string> DirNames(const std::string &dir) {
  std::vector<std::string> v;
  // The order `directory_iterator` gives is not fixed. Callers compare against a single name or
  // against a set.
  for (const auto &e : fs::directory_iterator(dir)) v.push_back(e.path().filename());
  return v;
}

TEST_F(ServiceCfg, WriteReplacesAtomicallyAndLeavesNoTemporaryFile) {
  const std::string dir = "/run/kestservice/atomic";
  fs::remove_all(dir);
  const std::string path = dir + "/x.cfg";
  json_object *o = json_tokener_parse(R"({"a":"1"})");
  ASSERT_EQ(ServiceCfgRootObjectWrite(path.c_str(), o), 0);
  // Only the target remains, so the temporary file used for the write has been renamed or removed.
  EXPECT_EQ(DirNames(dir), std::vector<std::string>{"x.cfg"});
  json_object *back = json_object_from_file(path.c_str());
  EXPECT_TRUE(json_object_equal(back, o));
  json_object_put(back);

  // The target is a directory: the rename fails, nothing is left behind.
  fs::create_directories(dir + "/d.cfg/inner");
  // The rename onto a non-empty directory fails with `VLIBC_ERR_RENAME`.
  EXPECT_EQ(ServiceCfgRootObjectWrite((dir + "/d.cfg").c_str(), o), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_RENAME);
  auto names = DirNames(dir);
  // Even after the failed rename, no temporary file is left in the directory.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"x.cfg", "d.cfg"}));

  // A file in the way of the directory is replaced by it.
  Put("/run/kestservice/file", "x");
  // A regular file standing where a directory is needed is replaced by that directory, and the
  // write succeeds.
  EXPECT_EQ(ServiceCfgRootObjectWrite("/run/kestservice/file/sub/y.cfg", o), 0);
  EXPECT_TRUE(fs::is_regular_file("/run/kestservice/file/sub/y.cfg"));

  // The directory part cannot be created.
  LogWatch w;
  // `/proc` does not allow new directories, so creating the folder fails and the error is logged
  // in hex.
  EXPECT_EQ(ServiceCfgRootObjectWrite("/proc/kestservice/y.cfg", o), -1);
  EXPECT_TRUE(w.Saw("servicecfg_root_object_set:", "KESTFSMkdirP(/proc/kestservice) failed. [0x"));
  // An empty path, a null path, a null object, and an unknown layer type (7) are all refused.
  EXPECT_EQ(ServiceCfgRootObjectWrite("", o), -1);
  EXPECT_EQ(ServiceCfgRootObjectWrite(nullptr, o), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(ServiceCfgRootObjectWrite(path.c_str(), nullptr), -1);
  EXPECT_EQ(ServiceCfgRootObjectSet("x", nullptr, SERVICECFG_TYPE_RUNTIME), -1);
  EXPECT_EQ(ServiceCfgRootObjectSet("x", o, 7), -1);
  json_object_put(o);
}

// A file name without a folder is written in the working directory.
TEST_F(ServiceCfg, WriteOfANameWithoutAFolderLandsInTheWorkingDirectory) {
  const std::string dir = "/run/kestservice/cwd";
  fs::remove_all(dir);
  fs::create_directories(dir);
  char before[4096];
  // The working directory is saved so it can be restored.
  ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  json_object *o = json_tokener_parse(R"({"a":"1"})");
  int rc = ServiceCfgRootObjectWrite("nodir.cfg", o);
  // Restored before `rc` is checked, because a failed `ASSERT` would return early and leave the
  // process in the test folder.
  ASSERT_EQ(chdir(before), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(DirNames(dir), std::vector<std::string>{"nodir.cfg"});
  json_object *back = json_object_from_file((dir + "/nodir.cfg").c_str());
  EXPECT_TRUE(json_object_equal(back, o));
  json_object_put(back);
  json_object_put(o);
}

// A writer killed at any moment leaves the old or the new file, never a mix.
TEST_F(ServiceCfg, KilledWriterNeverLeavesATornFile) {
  const std::string path = RuntimePath("torn");
  // 3000 keys with 40-character values make each file well over 100 KB, so a write lasts long
  // enough to be killed in the middle.
  auto big = [](char c) {
    json_object *o = json_object_new_object();
    for (int i = 0; i < 3000; ++i)
      json_object_object_add(o, ("key" + std::to_string(i)).c_str(), json_object_new_string(std::string(40, c).c_str()));
    return o;
  };
  json_object *a = big('a');
  json_object *b = big('b');
  ASSERT_EQ(ServiceCfgRootObjectWrite(path.c_str(), a), 0);
  // A fixed seed makes the kill delays the same on every run.
  srand(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child alternates between the two contents forever. Only `SIGKILL` ends it, so it never
      // returns into the test framework.
      for (;;) {
        ServiceCfgRootObjectWrite(path.c_str(), b);
        ServiceCfgRootObjectWrite(path.c_str(), a);
      }
    }
    // Kills the writer after a random 0–20 ms, at varying points of a write.
    usleep(static_cast<useconds_t>(rand() % 20000));
    kill(pid, SIGKILL);
    int st;
    // Reaps the killed child before the file is read.
    waitpid(pid, &st, 0);
    json_object *now = json_object_from_file(path.c_str());
    ASSERT_NE(now, nullptr) << "torn file after round " << round;
    // The file must parse and match one full version exactly.
    EXPECT_TRUE(json_object_equal(now, a) || json_object_equal(now, b)) << round;
    json_object_put(now);
  }
  json_object_put(a);
  json_object_put(b);
}

}  // namespace
