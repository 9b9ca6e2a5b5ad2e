// Version records of an installed system and of an update patch, and their
// comparison.
#ifndef UPDT_VERSION_H
#define UPDT_VERSION_H

#include "updt_exit.h"

#include <cstdint>

struct UpdtSystemVersion {
  int32_t majorversion;
  int32_t minorversion;
  int32_t release;          // majorversion * 100 + minorversion % 100
  int32_t buildnumber;
  int32_t buildphase;
  char productversion[33];
  char unique[129];
  char os_name[9];
};

struct UpdtPatchVersion {
  char unique[129];
  char productversion[33];
  int32_t majorversion;
  int32_t minorversion;
  int32_t buildphase;
  int32_t buildnumber;
  int32_t release;
  int64_t extractsize;               // KiB
  int64_t packageextractsize;        // KiB
  int64_t indexdbextractsize;        // KiB
  int64_t kesthdpackimgextractsize;  // KiB
};

// Result codes passed through the err out-parameters (exit statuses).
enum {
  UPDT_ERR_SYSTEM_VERSION = UPDT_EXIT_SYSTEM_VERSION,
  UPDT_ERR_PATCH_VERSION = UPDT_EXIT_PATCH_VERSION,
  UPDT_ERR_SYSTEM_UNIQUE = UPDT_EXIT_SYSTEM_UNIQUE,
  UPDT_ERR_PATCH_UNIQUE = UPDT_EXIT_PATCH_UNIQUE,
  UPDT_ERR_NOT_NEWER = UPDT_EXIT_NOT_NEWER,
  UPDT_ERR_MAJOR_TOO_OLD = UPDT_EXIT_MAJOR_TOO_OLD,
  UPDT_ERR_NEED_INTERMEDIATE = UPDT_EXIT_NEED_INTERMEDIATE,
};
// Reads <root>/etc.defaults/VERSION and kestinfo.conf. 0 or -1 (code in *err).
int UPDTSystemVersionRead(const char *root, UpdtSystemVersion *rec, int *err);
// Reads <dir>/VERSION. 0 or -1 (code in *err).
int UPDTPatchVersionRead(const char *dir, UpdtPatchVersion *rec, int *err);
// 0 when the patch may be applied; -1 refused with the code in *err.
int UPDTVersionCheck(const UpdtSystemVersion *sys, const UpdtPatchVersion *patch,
                     int networkInstall, int fromDisk, int *err);

#endif
