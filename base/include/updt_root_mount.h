// The root partition mount at /tmpRoot.
#ifndef UPDT_ROOT_MOUNT_H
#define UPDT_ROOT_MOUNT_H

#include "updt_settings.h"

#define UPDT_ROOT_MOUNT "/tmpRoot"

// Mounts device on /tmpRoot (made first). 0 when mounted (or already mounted
// from that device); otherwise the non-zero status of the failing command.
int UPDTRootMount(const char *device);
// Unmounts path: "umount -f" in a network install, else "umount -R". A
// refused unmount is logged and run again a few times, then the tree is
// detached lazily (MNT_DETACH) after a sync. Returns the first umount's exit
// status (callers do not look at it).
int UPDTUnmount(const UpdtRunSettings &ctx, const char *path);
// True while a file system is mounted at path (over its folder's).
bool UPDTIsMounted(const char *path);

// Unmounts /tmpRoot at the end of its scope (or at Release(), which answers
// umount's status), whether or not its own mount went through: a mount that
// half succeeded is taken down too. A holder made unarmed unmounts nothing
// until Mount() arms it. While /tmpRoot is still mounted after a release the
// holder stays armed: its end tries again.
class UpdtRootMountHolder {
 public:
  explicit UpdtRootMountHolder(const UpdtRunSettings &ctx, bool armed = true) : ctx_(ctx), armed_(armed) {}
  UpdtRootMountHolder(const UpdtRootMountHolder &) = delete;
  UpdtRootMountHolder &operator=(const UpdtRootMountHolder &) = delete;
  ~UpdtRootMountHolder() { Release(); }

  // UPDTRootMount(device).
  int Mount(const char *device) {
    armed_ = true;
    return UPDTRootMount(device);
  }
  int Release() {
    if (!armed_) return 0;
    int rc = UPDTUnmount(ctx_, UPDT_ROOT_MOUNT);
    armed_ = UPDTIsMounted(UPDT_ROOT_MOUNT);
    return rc;
  }

 private:
  const UpdtRunSettings &ctx_;
  bool armed_;
};

#endif
