#define KEST_UNIT "system_patch_file_kept"  // log unit: starts every log line of this file
#include "system_patch_file.h"

#include <cstring>

namespace {

constexpr const char *kExcluded[] = {"hda1.tgz",      "indexdb.txz",  "kesthdpack_img.txz",
                                     "checksum.kest", "Quorvane.sig", "RedBoot.msys"};

}  // namespace

extern "C" int SystemPatchFileKept(const char *name) {
  if (name == nullptr) return 0;
  for (const char *e : kExcluded)
    if (std::strcmp(name, e) == 0) return 0;
  return 1;
}
