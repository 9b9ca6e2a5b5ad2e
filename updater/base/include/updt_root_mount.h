// The root partition mount at /tmpRoot.
#ifndef UPDT_ROOT_MOUNT_H
#define UPDT_ROOT_MOUNT_H

#include "updt_settings.h"

#define UPDT_ROOT_MOUNT "/tmpRoot"

// Mounts device on /tmpRoot (made first). 0 when mounted (or already mounted
// from that device); otherwise the non-zero status of the failing command.
int UPDTRootMount(const char *device);
// Unmounts path: "umount -f" in a network install, else "umount -R".
// Returns umount's exit status (callers do not look at it).
int UPDTUnmount(const UpdtRunSettings &ctx, const char *path);

#endif
