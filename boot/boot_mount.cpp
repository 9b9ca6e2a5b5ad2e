#define KEST_UNIT "boot_lock"
// Mounting the boot partitions under the boot lock.
//
// The mount points are fixed names under /tmp (and /boot), where other users
// may create files. Each is checked without following links before it is
// used: it must be a real directory owned by root that nobody else can write.
// Anything else of another owner, a link, or a directory writable by others
// is removed and the directory made afresh; a file of root's own is refused.
// The mount is made onto the checked directory through its descriptor, and
// the files of the mounted partition are reached through a descriptor of the
// mount's root (KESTBootMountDirFd), so that no later swap of the name can
// redirect them.
#include "boot_lock_internal.h"
#include "kest_boot.h"
#include "kest_boot_mount.hpp"

#include <kestcore/proc.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, "boot/" KEST_UNIT, __LINE__, ##__VA_ARGS__)

namespace {

kestboot::MountFn g_mount = nullptr;
kestboot::UnmountFn g_unmount = nullptr;

int DoMount(const char *device, const char *mountPoint, const char *fstype) {
  if (g_mount != nullptr) return g_mount(device, mountPoint, fstype, MS_SILENT, nullptr);
  return mount(device, mountPoint, fstype, MS_SILENT, nullptr);
}

int DoUnmount(const char *mountPoint, int flags) {
  if (g_unmount != nullptr) return g_unmount(mountPoint, flags | UMOUNT_NOFOLLOW);
  return umount2(mountPoint, flags | UMOUNT_NOFOLLOW);
}

// Plain unmounts of a busy (or failing) partition are tried this often, this
// far apart, before it is detached lazily.
constexpr int kUnmountTries = 5;
constexpr useconds_t kUnmountPause = 200 * 1000;

// What one mount point holds: whether its mount took the boot lock, and the
// descriptor of the mounted partition's root. A mount goes ahead without the
// lock when it cannot be taken; its unmount must then neither post the
// semaphore (which would free a lock that another process holds, or raise it
// above 1) nor lower the install count below where it was. A partition that
// could not be unmounted at all stays mounted, and its lock stays held, until
// an unmount goes through.
struct MountRecord {
  bool held = false;
  bool leftMounted = false;
  int dirFd = -1;
};
MountRecord g_boot;  // /tmp/bootmnt
MountRecord g_efi;   // /boot/efi

std::string Parent(const char *path) {
  std::string p(path);
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// A directory that only root can change.
bool SafeDir(const struct stat &st) { return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0; }

// True when path is the root of a mounted file system (its device differs
// from its parent's).
bool IsMountPoint(const char *path, const struct stat &st) {
  struct stat parent;
  if (lstat(Parent(path).c_str(), &parent) != 0) return false;
  return parent.st_dev != st.st_dev;
}

// Device number of a boot partition's block device, or 0.
dev_t BlockDevice(const char *device) {
  struct stat st;
  if (stat(device, &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  return st.st_rdev;
}

// With the boot lock held, nobody alive has a boot partition mounted: a
// kestboot partition still mounted at the mount point was left by a holder
// that died (a killed updater keeps its mount). Unmount it.
void RemoveStaleMounts(const char *mountPoint) {
  const dev_t boot1 = BlockDevice(KEST_BOOT1_DEVICE), boot2 = BlockDevice(KEST_BOOT2_DEVICE);
  for (int i = 0; i < 8; ++i) {
    struct stat st;
    if (lstat(mountPoint, &st) != 0 || !S_ISDIR(st.st_mode) || !IsMountPoint(mountPoint, st)) return;
    if (st.st_dev == 0 || (st.st_dev != boot1 && st.st_dev != boot2)) return;
    if (umount2(mountPoint, UMOUNT_NOFOLLOW) != 0) {
      BOOT_LOG("failed to unmount the stale mount at %s (errno:%d)", mountPoint, errno);
      return;
    }
    BOOT_LOG("unmounted a boot partition left mounted at %s by a holder that died", mountPoint);
  }
}

// Removes what stands at path (not following links, staying on its file
// system) so that the directory can be made afresh. true when nothing is left.
bool RemoveInTheWay(const char *path, const struct stat &st) {
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 || errno == ENOENT;
  VLIBCExecSimple("/bin/rm", "-rf", "--one-file-system", "--", path);
  struct stat again;
  return lstat(path, &again) != 0 && errno == ENOENT;
}

// Removes what another user (or a link, or a directory writable by others)
// put at the mount point. -1 when a non-directory of root's own is there.
int ClearMountPoint(const char *mountPoint) {
  struct stat st;
  if (lstat(mountPoint, &st) != 0 || SafeDir(st) || IsMountPoint(mountPoint, st)) return 0;
  bool foreign = st.st_uid != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode);
  if (!foreign) {
    BOOT_LOG("%s is not a directory, not used as a mount point", mountPoint);
    return -1;
  }
  if (!RemoveInTheWay(mountPoint, st)) {
    BOOT_LOG("cannot remove %s (not a directory that only root can change)", mountPoint);
    return -1;
  }
  BOOT_LOG("removed %s: not a directory that only root can change", mountPoint);
  return 0;
}

// 0 when the mount point is a directory only root can change, in a folder
// where nobody else can replace it; -1 otherwise (logged).
int CheckMountPoint(const char *mountPoint) {
  struct stat st;
  if (lstat(mountPoint, &st) != 0 || !SafeDir(st)) {
    BOOT_LOG("%s is not a directory that only root can change, not used as a mount point", mountPoint);
    return -1;
  }
  struct stat parent;
  if (lstat(Parent(mountPoint).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) ||
      ((parent.st_mode & 002) != 0 && (parent.st_mode & S_ISVTX) == 0)) {
    // Others could rename the checked directory away and put something else there.
    BOOT_LOG("the folder of %s is writable by others, not used as a mount point", mountPoint);
    return -1;
  }
  return 0;
}

// Prepares the mount point: 0 when it is a directory only root can change
// (made when missing), -1 when it is refused (logged).
int PrepareMountPoint(const char *mountPoint) {
  ClearMountPoint(mountPoint);
  // mkdir -p with a mode that the caller's umask cannot widen.
  if (VLIBCExecSimple("/bin/mkdir", "-p", "-m", "0755", mountPoint) != 0) {
    BOOT_LOG("failed to mkdir.");
    return -1;
  }
  return CheckMountPoint(mountPoint);
}

int MountOnto(const char *device, const char *mountPoint) {
  // The checked directory, held while it is mounted on: a name swapped in
  // between the check and the mount is not followed.
  int pathFd = open(mountPoint, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (pathFd < 0 || fstat(pathFd, &st) != 0 || !SafeDir(st)) {
    if (pathFd >= 0) close(pathFd);
    BOOT_LOG("%s is not a directory that only root can change, not used as a mount point", mountPoint);
    return -1;
  }
  char target[64];
  std::snprintf(target, sizeof(target), "/proc/self/fd/%d", pathFd);
  if (access(target, F_OK) != 0) std::snprintf(target, sizeof(target), "%s", mountPoint);
  int rc = -1;
  if (DoMount(device, target, "ext2") == 0) {
    rc = 0;
  } else if (errno != EBUSY) {
    // The first attempt's reason is the one that tells (an ext2 partition
    // that fails to read); the vfat attempt's comes second, unless ext2 only
    // refused a partition of another type.
    const int first = errno;
    if (DoMount(device, target, "vfat") == 0) {
      rc = 0;
    } else {
      int e = errno;
      if (e != EBUSY) {
        BOOT_LOG("failed to mount boot device %s %s (errno:%d)", device, mountPoint, first == EINVAL ? e : first);
        if (first != EINVAL && e != first)
          BOOT_LOG("failed to mount boot device %s %s as vfat (errno:%d)", device, mountPoint, e);
      }
      errno = e;
    }
  }
  int saved = errno;
  close(pathFd);
  errno = saved;
  return rc;
}

// Descriptor of the mounted partition's root at mountPoint, or -1.
int OpenMountRoot(const char *mountPoint) {
  int fd = open(mountPoint, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !IsMountPoint(mountPoint, st)) {
    close(fd);
    return -1;
  }
  return fd;
}

void CloseRoot(MountRecord &rec) {
  if (rec.dirFd >= 0) {
    // What was written to the boot partition reaches the disk before the
    // partition is let go.
    syncfs(rec.dirFd);
    close(rec.dirFd);
  }
  rec.dirFd = -1;
}

int UnmountAt(const char *mountPoint, MountRecord &rec);

int MountAt(const char *device, const char *mountPoint, MountRecord &rec) {
  char dev[4096];
  std::snprintf(dev, sizeof(dev), "%s", device);
  if (rec.leftMounted) {
    // Our last unmount did not go through: try it again (its lock is still
    // ours, and waiting for it again would wait for ourselves).
    UnmountAt(mountPoint, rec);
    if (rec.leftMounted) {
      BOOT_LOG("%s is still mounted, not mounted again", mountPoint);
      errno = EBUSY;
      return -1;
    }
  }
  CloseRoot(rec);
  rec.held = KESTBootLockWait() == 1;
  if (rec.held) RemoveStaleMounts(mountPoint);
  if (KESTBootDeviceMount(dev, mountPoint) == 0) {
    rec.dirFd = OpenMountRoot(mountPoint);
    return 0;
  }
  if (rec.held) KESTBootLockSignal();
  rec.held = false;
  return -1;
}

// True while a file system other than the one of the mount point's folder
// is mounted there.
bool StillMounted(const char *mountPoint) {
  struct stat st;
  return lstat(mountPoint, &st) == 0 && S_ISDIR(st.st_mode) && IsMountPoint(mountPoint, st);
}

// Syncs the mounted file system and unmounts it (not following a link): a
// refused unmount is tried again a few times, then, after a sync, the
// partition is detached lazily; every failure is logged with its errno.
// The lock is given back only once nothing is mounted there any more.
// 0 when the first unmount went through; -1 with the errno of the first
// failure otherwise (also when the lazy detach then went through).
int UnmountAt(const char *mountPoint, MountRecord &rec) {
  CloseRoot(rec);
  int rc = DoUnmount(mountPoint, 0);
  const int first = errno;
  // Nothing mounted there (any more): nothing to report.
  if (rc != 0 && StillMounted(mountPoint)) {
    BOOT_LOG("failed to unmount %s (errno:%d)", mountPoint, first);
    int e = first;
    for (int i = 1; i < kUnmountTries && e != 0; ++i) {
      usleep(kUnmountPause);
      e = DoUnmount(mountPoint, 0) == 0 ? 0 : errno;
      if (e != 0 && !StillMounted(mountPoint)) e = 0;
    }
    if (e != 0) {
      sync();
      if (DoUnmount(mountPoint, MNT_DETACH) == 0) {
        BOOT_LOG("%s detached lazily after %d refused unmounts (errno:%d)", mountPoint, kUnmountTries, e);
      } else {
        e = errno;
        BOOT_LOG("failed to detach %s (errno:%d)", mountPoint, e);
      }
    }
  }
  rec.leftMounted = rc != 0 && StillMounted(mountPoint);
  if (rec.leftMounted) {
    // Whoever takes the lock next would take the partition for free.
    BOOT_LOG("%s is still mounted: the boot lock is kept", mountPoint);
  } else {
    if (rec.held) KESTBootLockSignal();
    rec.held = false;
  }
  errno = first;
  return rc;
}

}  // namespace

namespace kestboot {
void SetMountFunction(MountFn fn) { g_mount = fn; }
void SetUnmountFunction(UnmountFn fn) { g_unmount = fn; }
int BootUnmount() { return UnmountAt(KEST_BOOT_MOUNT_POINT, g_boot); }
}  // namespace kestboot

extern "C" int KESTBootDeviceMount(const char *device, const char *mountPoint) {
  try {
    if (device == nullptr || mountPoint == nullptr) return -1;
    if (PrepareMountPoint(mountPoint) != 0) return -1;
    return MountOnto(device, mountPoint);
  } catch (...) {
    return -1;
  }
}

extern "C" int KESTBootMount(const char *device, int mode) {
  try {
    if (mode == 1) return MountAt(device ? device : KEST_BOOT2_DEVICE, KEST_BOOT_MOUNT_POINT, g_boot);
    UnmountAt(KEST_BOOT_MOUNT_POINT, g_boot);
    return 0;
  } catch (...) {
    return mode == 1 ? -1 : 0;
  }
}

extern "C" int KESTEfiMount(int mode) {
  try {
    if (mode == 1) return MountAt(KEST_BOOT1_DEVICE, KEST_EFI_MOUNT_POINT, g_efi);
    UnmountAt(KEST_EFI_MOUNT_POINT, g_efi);
    return 0;
  } catch (...) {
    return mode == 1 ? -1 : 0;
  }
}

extern "C" int KESTMountPointClear(const char *path) {
  try {
    return path != nullptr ? ClearMountPoint(path) : -1;
  } catch (...) {
    return -1;
  }
}

extern "C" int KESTMountPointCheck(const char *path) {
  try {
    return path != nullptr ? CheckMountPoint(path) : -1;
  } catch (...) {
    return -1;
  }
}

extern "C" int KESTBootMountDirFd(void) { return g_boot.dirFd; }

extern "C" int KESTBoot1Mount(void) { return KESTBootMount(KEST_BOOT1_DEVICE, 1); }
extern "C" int KESTBoot1Unmount(void) { return KESTBootMount(KEST_BOOT1_DEVICE, 0); }
extern "C" int KESTBoot2Mount(void) { return KESTBootMount(KEST_BOOT2_DEVICE, 1); }
extern "C" int KESTBoot2Unmount(void) { return KESTBootMount(KEST_BOOT2_DEVICE, 0); }
