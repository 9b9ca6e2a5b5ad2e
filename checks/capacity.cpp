#define KEST_UNIT "updater"
// Whether the update patch fits this appliance: versions, platform, system
// partition and data volume space.
#include "updt_log.h"
#include "updt_exit.h"
#include "kest_boot.h"
#include "updt_checks.h"
#include "updt_root_mount.h"
#include "updt_report.h"
#include "updt_settings.h"

#include <keststorage.h>
#include <kestcore/sz_list.hpp>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char kFunc[] = "CheckPackageSize";
constexpr const char kTmpRoot[] = "/tmpRoot";
constexpr int kErrNoRoom = UPDT_EXIT_NO_ROOM;
constexpr int kErrOtherPlatform = UPDT_EXIT_OTHER_PLATFORM;
constexpr int kErrRootMount = UPDT_EXIT_ROOT_MOUNT;
constexpr int kVolumeFactor = 2;

constexpr const char kSystemTooSmall[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

// Leaves a sentence for the user under extramsg in the message file: only a
// file root owns is kept, anything planted at the fixed name in /tmp is
// replaced by a fresh one, and the name is opened once.
void UserMessage(const char *text) {
  UpdtTmpKvFile message(UPDT_MESSAGE_FILE, true);
  if (message.Set("extramsg", text, "%s=\"%s\"\n") < 0) {
    UPDT_LOG("Failed to VLIBCFileSetKeyValue[" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
  }
}

// One internal volume must have more than twice the extracted packages free;
// appliances without internal volumes pass. 0 or 16.
int DataVolumeRule(const UpdtPatchVersion &patch) {
  long long pes = patch.packageextractsize;
  long long needed = pes < 0 ? 0 : (pes > LLONG_MAX / kVolumeFactor ? LLONG_MAX : pes * kVolumeFactor);
  vlibc::OwnedList list(VLIBCSzListAlloc(1024));
  if (list.get() == nullptr) {
    UPDT_LOG("%s, err=%d", kFunc, -1);
    return kErrNoRoom;
  }
  FS_PATH_FILTER filter = {};
  filter.szPrefix = "/volume";
  filter.access = FS_PATH_RW;
  if (FSPathEnum(&filter, list.addr()) != 0) {
    UPDT_LOG("Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
    list.reset();
    UPDT_LOG("%s, err=%d", kFunc, -1);
    return kErrNoRoom;
  }
  int count = list.get()->count;
  int external = 0;
  for (int i = 0; i < count; ++i) {
    const char *mnt = VLIBCSzListGet(list.get(), i);
    int num = 0, type = 0;
    if (mnt == nullptr || KESTVolumePathParse(mnt, &num, &type) != 1 || type != VOL_LOC_INTERNAL) {
      ++external;
      continue;
    }
    unsigned long long avail = FSGetFsAvailSize(mnt) >> 10;
    if (avail > static_cast<unsigned long long>(needed)) {
      UPDT_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", kFunc, count, external);
      list.reset();
      UPDT_LOG("%s, err=%d", kFunc, 0);
      return 0;
    }
  }
  if (external == count) {
    list.reset();
    UPDT_LOG("%s, err=%d", kFunc, 0);
    return 0;
  }
  UPDT_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", kFunc, count, external);
  char sentence[256];
  std::snprintf(sentence, sizeof(sentence),
                "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                static_cast<double>((needed >> 10) + 1));
  UserMessage(sentence);
  list.reset();
  UPDT_LOG("%s, err=%d", kFunc, -1);
  return kErrNoRoom;
}

// The checks in their order; the caller unmounts /tmpRoot afterwards in a
// network install.
int Check(const UpdtRunSettings &ctx, int networkInstall, UpdtPatchVersion *patch) {
  std::memset(patch, 0, sizeof(*patch));
  int err = 0;
  const char *dir = ctx.patchDir[0] != '\0' ? ctx.patchDir : ".";
  if (UPDTPatchVersionRead(dir, patch, &err) != 0) return err;

  if (CheckSystemPartitionSize(static_cast<uint64_t>(patch->extractsize)) == 0) {
    UserMessage(kSystemTooSmall);
    return kErrNoRoom;
  }

  UpdtSystemVersion sys;
  std::memset(&sys, 0, sizeof(sys));
  if (UPDTSystemVersionRead("/", &sys, &err) != 0) return err;
  if (UPDTVersionCheck(&sys, patch, networkInstall, 0, &err) != 0) return err;

  if (std::strncmp(sys.unique, patch->unique, 128) != 0) {
    UPDT_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, patch->unique);
    return kErrOtherPlatform;
  }

  if (sys.buildnumber <= kUpdtVolumeRuleBuildLimit) {
    int rule = DataVolumeRule(*patch);
    if (rule != 0) return rule;
  }

  if (!networkInstall) return 0;

  // The patch must also fit the system installed on the disk.
  char device[32] = "";
  if (KESTDiskSysDevicePathGet(device, sizeof(device)) != 0 || UPDTRootMount(device) != 0) {
    UPDT_LOG("fail to mount root partition at %s", kTmpRoot);
    return kErrRootMount;
  }
  UpdtSystemVersion disk;
  std::memset(&disk, 0, sizeof(disk));
  if (UPDTSystemVersionRead(kTmpRoot, &disk, &err) != 0) return 0;
  if (UPDTVersionCheck(&disk, patch, networkInstall, 1, &err) != 0) return err;
  return 0;
}

}  // namespace

int CheckPackageSize(const UpdtRunSettings &ctx, int networkInstall, UpdtPatchVersion *patch) {
  UpdtPatchVersion scratch;
  if (patch == nullptr) patch = &scratch;
  // Check mounts the root partition in a network install.
  UpdtRootMountHolder root(ctx, networkInstall != 0);
  try {
    return Check(ctx, networkInstall, patch);
  } catch (...) {
    return kErrNoRoom;
  }
}
