// Fills a system version record from two key=value files under a root folder, and a patch version
// record from the VERSION file in a patch folder. Each public entry point checks its pointers,
// then runs its reader inside a try, so any exception becomes that reader's error code in *err.
// The readers stop at the first required key that is missing, convert the texts with strtol or
// strtoll, derive release from major and minor, and refuse records whose build number is zero or
// whose release is below 100. Only productversion is optional.
#define KEST_UNIT "updater_util"
// Readers of the version records: the installed system's and the patch's.
#include "updt_log.h"
#include "updt_version.h"

#include <kestcore/file.h>

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads key into buf; > 0 when a value was found (see VLIBCFileGetKeyValue).
template <size_t N>
int Read(const char *path, const char *key, char (&buf)[N]) {
  // The array's own size N is passed as the limit, so each buffer's size comes from its
  // declaration.
  return VLIBCFileGetKeyValue(path, key, buf, static_cast<int>(N), 0);
}

// Text without leading digits gives 0, which Valid refuses as a build number; anything after the
// digits is ignored.
int32_t ToInt(const char *text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }
int64_t ToInt64(const char *text) { return static_cast<int64_t>(std::strtoll(text, nullptr, 10)); }

// Example: major 6 with minor 2 gives 602; minor 112 also gives 612, since only its last two
// digits count.
int32_t Release(int32_t major, int32_t minor) { return major * 100 + minor % 100; }

// Example: major 0 with minor 99 gives release 99 and is refused, as is any build number of 0.
bool Valid(int32_t buildnumber, int32_t release) { return buildnumber != 0 && release > 99; }

// Sets the error code and returns -1, so that each failure is a single return statement.
int Fail(int *err, int code) {
  *err = code;
  return -1;
}

int ReadSystem(const char *root, UpdtSystemVersion *rec, int *err) {
  char path[128];
  // The second part already begins with '/', so the path holds "//" after root, which path lookup
  // treats as one slash.
  std::snprintf(path, sizeof(path), "%s/%s", root, "/etc.defaults/kestinfo.conf");
  if (Read(path, "unique", rec->unique) <= 0) {
    UPDT_LOG("fail to read company in %s", path);
    return Fail(err, UPDT_ERR_SYSTEM_UNIQUE);
  }
  // A missing or empty os_name is no error: the record falls back to "KOS".
  if (Read(path, "os_name", rec->os_name) <= 0 || rec->os_name[0] == '\0') std::snprintf(rec->os_name, sizeof(rec->os_name), "KOS");

  std::snprintf(path, sizeof(path), "%s/%s", root, "/etc.defaults/VERSION");
  char major[5] = "", minor[5] = "", phase[17] = "", build[9] = "";
  if (Read(path, "majorversion", major) <= 0) {
    UPDT_LOG("fail to read major version in %s", path);
    return Fail(err, UPDT_ERR_SYSTEM_VERSION);
  }
  if (Read(path, "minorversion", minor) <= 0) {
    UPDT_LOG("fail to read minor version in %s", path);
    return Fail(err, UPDT_ERR_SYSTEM_VERSION);
  }
  if (Read(path, "buildphase", phase) <= 0) {
    UPDT_LOG("fail to read buildphase in %s", path);
    return Fail(err, UPDT_ERR_SYSTEM_VERSION);
  }
  // Only a negative result is handled, and it is not fatal: the field is emptied and reading goes
  // on. The version check picks its log sentence by whether this field is empty.
  if (Read(path, "productversion", rec->productversion) < 0) {
    UPDT_LOG("fail to read porduct version in %s", path);
    rec->productversion[0] = '\0';
  }
  if (Read(path, "buildnumber", build) <= 0) {
    UPDT_LOG("fail to read buildnumber in %s", path);
    return Fail(err, UPDT_ERR_SYSTEM_VERSION);
  }
  rec->majorversion = ToInt(major);
  rec->minorversion = ToInt(minor);
  rec->release = Release(rec->majorversion, rec->minorversion);
  rec->buildnumber = ToInt(build);
  rec->buildphase = ToInt(phase);
  // Checked only after every key is read, so a file with all its keys but a zero build number
  // still fails here.
  if (!Valid(rec->buildnumber, rec->release)) {
    UPDT_LOG("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major, minor);
    return Fail(err, UPDT_ERR_SYSTEM_VERSION);
  }
  return 0;
}

int ReadPatch(const char *dir, UpdtPatchVersion *rec, int *err) {
  char path[512];
  std::snprintf(path, sizeof(path), "%s/%s", dir, "VERSION");
  // The patch's VERSION itself, never what a link there points to, nor a
  // FIFO that would hold the reader.
  struct stat st;
  // lstat rather than stat: a link at the name is refused, as are an empty file and one without
  // the owner's read bit.
  if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR) || st.st_size <= 0) {
    UPDT_LOG("the file [%s]", path);
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  // unique is read before any version key and fails with its own error code.
  if (Read(path, "unique", rec->unique) <= 0) return Fail(err, UPDT_ERR_PATCH_UNIQUE);

  char major[5] = "", minor[5] = "", phase[17] = "", build[9] = "";
  char extract[128] = "", package[128] = "", indexdb[128] = "", hdpack[128] = "";
  if (Read(path, "majorversion", major) <= 0) {
    UPDT_LOG("Fail to read new major version");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  if (Read(path, "minorversion", minor) <= 0) {
    UPDT_LOG("Fail to read new minor version");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  if (Read(path, "buildphase", phase) <= 0) {
    UPDT_LOG("Fail to read new build phase");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  if (Read(path, "productversion", rec->productversion) < 0) {
    UPDT_LOG("Fail to read new product version");
    rec->productversion[0] = '\0';
  }
  if (Read(path, "buildnumber", build) <= 0) {
    UPDT_LOG("Fail to read new build number");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  if (Read(path, "extractsize", extract) <= 0) {
    UPDT_LOG("Fail to get patch size");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  if (Read(path, "packageextractsize", package) <= 0) {
    UPDT_LOG("Fail to get package size");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  if (Read(path, "indexdbextractsize", indexdb) <= 0) {
    UPDT_LOG("Fail to get indexdb size");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  if (Read(path, "kesthdpackimgextractsize", hdpack) <= 0) {
    UPDT_LOG("Fail to get kesthdpack size");
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  rec->majorversion = ToInt(major);
  rec->minorversion = ToInt(minor);
  rec->buildphase = ToInt(phase);
  rec->buildnumber = ToInt(build);
  rec->release = Release(rec->majorversion, rec->minorversion);
  // The four sizes go through strtoll, so values past the 32-bit range are kept.
  rec->extractsize = ToInt64(extract);
  rec->packageextractsize = ToInt64(package);
  rec->indexdbextractsize = ToInt64(indexdb);
  rec->kesthdpackimgextractsize = ToInt64(hdpack);
  if (!Valid(rec->buildnumber, rec->release)) {
    UPDT_LOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, build, major, minor);
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
  return 0;
}

}  // namespace

// A null parameter returns -1 without touching *err, since err may be the null one.
int UPDTSystemVersionRead(const char *root, UpdtSystemVersion *rec, int *err) {
  if (root == nullptr || rec == nullptr || err == nullptr) {
    UPDT_LOG("bad parameters");
    return -1;
  }
  try {
    return ReadSystem(root, rec, err);
  } catch (...) {
    return Fail(err, UPDT_ERR_SYSTEM_VERSION);
  }
}

int UPDTPatchVersionRead(const char *dir, UpdtPatchVersion *rec, int *err) {
  if (dir == nullptr || rec == nullptr || err == nullptr) {
    UPDT_LOG("bad parameters");
    return -1;
  }
  try {
    return ReadPatch(dir, rec, err);
  } catch (...) {
    return Fail(err, UPDT_ERR_PATCH_VERSION);
  }
}
