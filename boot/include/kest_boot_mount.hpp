// Holder of a boot partition mount at /tmp/bootmnt (under the boot lock).
// Its release reports the unmount's own result to whoever wants it; the C
// interface's unmount (KESTBoot2Unmount ...) keeps answering 0.
#ifndef KEST_BOOT_MOUNT_HPP
#define KEST_BOOT_MOUNT_HPP

#include "kest_boot.h"

namespace kestboot {

// Unmounts /tmp/bootmnt and gives the boot lock back, as KESTBootMount(.., 0)
// does (a refused unmount tried again, then detached lazily; the lock kept
// while the partition is still mounted), but answers the first umount's
// result: 0, or -1 with errno.
int BootUnmount();

}  // namespace kestboot

// Mounted from Mount() until Release() or the end of the holder's scope.
class KestBootMountHolder {
 public:
  explicit KestBootMountHolder(const char *device = KEST_BOOT2_DEVICE) : device_(device) {}
  KestBootMountHolder(const KestBootMountHolder &) = delete;
  KestBootMountHolder &operator=(const KestBootMountHolder &) = delete;
  ~KestBootMountHolder() { Release(); }

  // Mounts (again). 0, or -1 (the lock is then already given back).
  int Mount() {
    if (mounted_) return 0;
    mounted_ = KESTBootMount(device_, 1) == 0;
    return mounted_ ? 0 : -1;
  }
  bool mounted() const { return mounted_; }
  // Descriptor of the mounted partition's root (owned by the mount), -1
  // when not mounted: files on the partition are reached through it.
  int dirFd() const { return mounted_ ? KESTBootMountDirFd() : -1; }
  // Unmounts now: the unmount's result, 0 when nothing was mounted.
  int Release() {
    if (!mounted_) return 0;
    mounted_ = false;
    return kestboot::BootUnmount();
  }

 private:
  const char *device_;
  bool mounted_ = false;
};

#endif
