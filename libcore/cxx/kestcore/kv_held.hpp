// The single-key writer on a file its caller holds open, for the updater's
// fixed names in /tmp. Not installed.
#ifndef KESTCORE_KV_HELD_HPP
#define KESTCORE_KV_HELD_HPP

#include <sys/types.h>

namespace vlibc {

// VLIBCFileSetKeyValue for a file its caller holds open as *fd and never
// opens again by name (a fixed name in a directory that other users can
// write): the old content is read from *fd, the new one is written beside
// path with owner uid:gid and the given mode and renamed over path, and *fd
// then becomes a descriptor of the new file. 1, or -1 with the reason raised
// as VLIBCFileSetKeyValue raises it.
int SetKeyValueHeld(int *fd, const char *path, const char *key, const char *value, const char *fmt, uid_t uid,
                    gid_t gid, mode_t mode);

}  // namespace vlibc

#endif
