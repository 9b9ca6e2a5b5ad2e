#define KEST_UNIT "fuzz_version"  // log unit of the library helpers this target includes
// Version record readers: the patch's VERSION (UPDTPatchVersionRead) and an
// installed system's VERSION and kestinfo.conf (UPDTSystemVersionRead).
// Input: a selector byte, then the file content (for the system, VERSION and
// kestinfo.conf separated by the byte 0x01). The record and result code must
// follow the readers' rules over what the key-value reader finds in the
// files: keys in their order, buffer sizes, conversions, validity; a record
// that reads is valid and its texts are terminated inside their fields.
#include "fuzz_check.h"
#include "fuzz_kv_common.h"

#include "updt_version.h"

#include <kestcore/file.h>

#include <sys/stat.h>
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A key's value as the readers see it with a buffer of size bytes: the
// result of the key-value reader and the text when it gave one.
struct Value {
  int rc;
  std::string text;
};

Value Get(const std::string &path, const char *key, int size) {
  std::string buf(static_cast<size_t>(size), '\0');
  Value v;
  v.rc = VLIBCFileGetKeyValue(path.c_str(), key, &buf[0], size, 0);
  v.text = v.rc > 0 ? std::string(buf.c_str()) : "";
  return v;
}

int32_t Int(const Value &v) { return static_cast<int32_t>(std::strtol(v.text.c_str(), nullptr, 10)); }
int64_t Int64(const Value &v) { return static_cast<int64_t>(std::strtoll(v.text.c_str(), nullptr, 10)); }

bool Terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void CheckPatch(const std::string &dir, const unsigned char *data, size_t size) {
  const std::string path = dir + "/VERSION";
  fuzzkv::WriteFile(path, data, size);
  UpdtPatchVersion rec;
  std::memset(&rec, 0, sizeof(rec));
  int err = 0;
  const int rc = UPDTPatchVersionRead(dir.c_str(), &rec, &err);
  CHECK(Terminated(rec.unique, sizeof(rec.unique)) && Terminated(rec.productversion, sizeof(rec.productversion)));

  int want = 0;
  const char *const ints[] = {"majorversion", "minorversion", "buildphase"};
  const int intSizes[] = {5, 5, 17};
  Value unique = Get(path, "unique", 129), product = Get(path, "productversion", 33), v[3], build, sizes[4];
  const char *const sizeKeys[] = {"extractsize", "packageextractsize", "indexdbextractsize",
                                  "kesthdpackimgextractsize"};
  if (size == 0) {
    want = UPDT_ERR_PATCH_VERSION;
  } else if (unique.rc <= 0) {
    want = UPDT_ERR_PATCH_UNIQUE;
  } else {
    for (int i = 0; i < 3 && !want; ++i) {
      v[i] = Get(path, ints[i], intSizes[i]);
      if (v[i].rc <= 0) want = UPDT_ERR_PATCH_VERSION;
    }
    if (!want) {
      build = Get(path, "buildnumber", 9);
      if (build.rc <= 0) want = UPDT_ERR_PATCH_VERSION;
    }
    for (int i = 0; i < 4 && !want; ++i) {
      sizes[i] = Get(path, sizeKeys[i], 128);
      if (sizes[i].rc <= 0) want = UPDT_ERR_PATCH_VERSION;
    }
    if (!want) {
      const int32_t release = Int(v[0]) * 100 + Int(v[1]) % 100;
      if (Int(build) == 0 || release <= 99) want = UPDT_ERR_PATCH_VERSION;
    }
  }
  if (want) {
    CHECK(rc == -1 && err == want);
    return;
  }
  CHECK(rc == 0 && err == 0);
  CHECK(unique.text == rec.unique);
  CHECK((product.rc > 0 ? product.text : "") == rec.productversion);
  CHECK(rec.majorversion == Int(v[0]) && rec.minorversion == Int(v[1]) && rec.buildphase == Int(v[2]));
  CHECK(rec.buildnumber == Int(build) && rec.buildnumber != 0);
  CHECK(rec.release == rec.majorversion * 100 + rec.minorversion % 100 && rec.release > 99);
  CHECK(rec.extractsize == Int64(sizes[0]) && rec.packageextractsize == Int64(sizes[1]) &&
        rec.indexdbextractsize == Int64(sizes[2]) && rec.kesthdpackimgextractsize == Int64(sizes[3]));
}

void CheckSystem(const std::string &root, const unsigned char *data, size_t size) {
  const std::string etc = root + "/etc.defaults";
  mkdir(etc.c_str(), 0700);
  const unsigned char *sep = static_cast<const unsigned char *>(std::memchr(data, 1, size));
  const size_t vlen = sep ? static_cast<size_t>(sep - data) : size;
  const std::string version = etc + "/VERSION", info = etc + "/kestinfo.conf";
  fuzzkv::WriteFile(version, data, vlen);
  if (sep)
    fuzzkv::WriteFile(info, sep + 1, size - vlen - 1);
  else
    fuzzkv::WriteFile(info, nullptr, 0);

  UpdtSystemVersion rec;
  std::memset(&rec, 0, sizeof(rec));
  int err = 0;
  const int rc = UPDTSystemVersionRead(root.c_str(), &rec, &err);
  CHECK(Terminated(rec.unique, sizeof(rec.unique)) && Terminated(rec.productversion, sizeof(rec.productversion)) &&
        Terminated(rec.os_name, sizeof(rec.os_name)));

  int want = 0;
  Value unique = Get(info, "unique", 129), os = Get(info, "os_name", 9), v[3], build;
  Value product = Get(version, "productversion", 33);
  const char *const ints[] = {"majorversion", "minorversion", "buildphase"};
  const int intSizes[] = {5, 5, 17};
  if (unique.rc <= 0) {
    want = UPDT_ERR_SYSTEM_UNIQUE;
  } else {
    for (int i = 0; i < 3 && !want; ++i) {
      v[i] = Get(version, ints[i], intSizes[i]);
      if (v[i].rc <= 0) want = UPDT_ERR_SYSTEM_VERSION;
    }
    if (!want) {
      build = Get(version, "buildnumber", 9);
      if (build.rc <= 0) want = UPDT_ERR_SYSTEM_VERSION;
    }
    if (!want) {
      const int32_t release = Int(v[0]) * 100 + Int(v[1]) % 100;
      if (Int(build) == 0 || release <= 99) want = UPDT_ERR_SYSTEM_VERSION;
    }
  }
  if (want) {
    CHECK(rc == -1 && err == want);
    return;
  }
  CHECK(rc == 0 && err == 0);
  CHECK(unique.text == rec.unique);
  CHECK((os.rc > 0 && !os.text.empty() ? os.text : std::string("KOS")) == rec.os_name);
  CHECK((product.rc > 0 ? product.text : "") == rec.productversion);
  CHECK(rec.majorversion == Int(v[0]) && rec.minorversion == Int(v[1]) && rec.buildphase == Int(v[2]));
  CHECK(rec.buildnumber == Int(build) && rec.buildnumber != 0);
  CHECK(rec.release == rec.majorversion * 100 + rec.minorversion % 100 && rec.release > 99);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  if (size < 1) return 0;
  fuzzkv::ScratchPath();  // makes the directory
  const std::string dir = fuzzkv::Dir();
  if (data[0] & 1)
    CheckSystem(dir, data + 1, size - 1);
  else
    CheckPatch(dir, data + 1, size - 1);
  return 0;
}
