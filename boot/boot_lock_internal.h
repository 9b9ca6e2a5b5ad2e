// Seam of the boot device mount for tests: the kernel here may lack a file
// system (vfat) that the appliance has, so a test can watch or stand in for
// each mount attempt, or make its unmount fail. Not installed.
#ifndef KEST_BOOT_LOCK_INTERNAL_H
#define KEST_BOOT_LOCK_INTERNAL_H

namespace kestboot {

using MountFn = int (*)(const char *source, const char *target, const char *fstype, unsigned long flags,
                        const void *data);

// Replaces the mount call of KESTBootDeviceMount; nullptr restores mount(2).
void SetMountFunction(MountFn fn);

using UnmountFn = int (*)(const char *target, int flags);

// Replaces the unmount call of the boot mounts (plain and lazy); nullptr
// restores umount2(2). A test makes a boot partition refuse to go.
void SetUnmountFunction(UnmountFn fn);

}  // namespace kestboot

#endif
