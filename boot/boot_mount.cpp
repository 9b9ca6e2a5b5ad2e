#define KEST_UNIT "boot_lock"  // log unit: starts every log line of this file
// Mounting the boot partitions under the boot lock.
#include "boot_lock_internal.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"

#include <kestcore/proc.h>

#include <sys/mount.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, "boot/" KEST_UNIT, __LINE__, ##__VA_ARGS__)

namespace {

kestboot::MountFn g_mount = nullptr;

int DoMount(const char *device, const char *mountPoint, const char *fstype) {
  if (g_mount != nullptr) return g_mount(device, mountPoint, fstype, MS_SILENT, nullptr);
  return mount(device, mountPoint, fstype, MS_SILENT, nullptr);
}

// Whether the mount at each mount point took the boot lock. A mount goes
// ahead without the lock when it cannot be taken; its unmount must then
// neither post the semaphore (which would free a lock that another process
// holds, or raise it above 1) nor lower the install count below where it was.
struct LockRecord {
  bool boot = false;  // /tmp/bootmnt
  bool efi = false;   // /boot/efi
};
LockRecord g_held;

int MountAt(const char *device, const char *mountPoint, bool &held) {
  char dev[4096];
  std::snprintf(dev, sizeof(dev), "%s", device);
  held = KESTBootLockWait() == 1;
  if (KESTBootDeviceMount(dev, mountPoint) == 0) return 0;
  if (held) KESTBootLockSignal();
  held = false;
  return -1;
}

// Unmounts and gives the lock back; umount's result (0, or -1 with errno).
int UnmountAt(const char *mountPoint, bool &held) {
  int rc = umount(mountPoint);
  int e = errno;
  if (held) KESTBootLockSignal();
  held = false;
  errno = e;
  return rc;
}

}  // namespace

namespace kestboot {
void SetMountFunction(MountFn fn) { g_mount = fn; }
int BootUnmount() { return UnmountAt(KEST_BOOT_MOUNT_POINT, g_held.boot); }
}  // namespace kestboot

extern "C" int KESTBootDeviceMount(const char *device, const char *mountPoint) {
  try {
    if (device == nullptr || mountPoint == nullptr) return -1;
    if (VLIBCExecSimple("/bin/mkdir", "-p", mountPoint, nullptr, nullptr) != 0) {
      BOOT_LOG("failed to mkdir.");
      return -1;
    }
    if (DoMount(device, mountPoint, "ext2") == 0) return 0;
    if (errno == EBUSY) return -1;
    if (DoMount(device, mountPoint, "vfat") == 0) return 0;
    int e = errno;
    if (e != EBUSY) BOOT_LOG("failed to mount boot device %s %s (errno:%d)", device, mountPoint, e);
    return -1;
  } catch (...) {
    return -1;
  }
}

extern "C" int KESTBootMount(const char *device, int mode) {
  try {
    if (mode == 1) return MountAt(device ? device : KEST_BOOT2_DEVICE, KEST_BOOT_MOUNT_POINT, g_held.boot);
    UnmountAt(KEST_BOOT_MOUNT_POINT, g_held.boot);
    return 0;
  } catch (...) {
    return mode == 1 ? -1 : 0;
  }
}

extern "C" int KESTEfiMount(int mode) {
  try {
    if (mode == 1) return MountAt(KEST_BOOT1_DEVICE, KEST_EFI_MOUNT_POINT, g_held.efi);
    UnmountAt(KEST_EFI_MOUNT_POINT, g_held.efi);
    return 0;
  } catch (...) {
    return mode == 1 ? -1 : 0;
  }
}

extern "C" int KESTBoot1Mount(void) { return KESTBootMount(KEST_BOOT1_DEVICE, 1); }
extern "C" int KESTBoot1Unmount(void) { return KESTBootMount(KEST_BOOT1_DEVICE, 0); }
extern "C" int KESTBoot2Mount(void) { return KESTBootMount(KEST_BOOT2_DEVICE, 1); }
extern "C" int KESTBoot2Unmount(void) { return KESTBootMount(KEST_BOOT2_DEVICE, 0); }
