// Creates a directory path one component at a time. It walks a private copy of the argument and
// cuts it at each slash, so each prefix can be checked with stat and made with mkdir. The process
// mask is cleared only when an explicit mode is given, and MaskGuard restores it on every return.
// On failure the caller's pos points into the original string at the end of the failing component.
#define KEST_UNIT "fs_mkdir_p"
// Directory paths with a chosen owner and mode.
#include <keststorage/fs.h>

#include <kestcore/unit.hpp>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Puts the process mask back however the call ends.
struct MaskGuard {
  bool active = false;
  mode_t old = 0;
  ~MaskGuard() {
    if (active) umask(old);
  }
};

// Removes whatever non-directory stands in the way.
bool RemoveInTheWay(const char *p) { return unlink(p) == 0 || errno == ENOENT; }

}  // namespace

extern "C" int KESTFSMkdirP(const char *path, char **pos, int replace, int uid, int gid, int mode) {
  if (!path) {
    VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!*path) {
    VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "0 != *szPath", 0);
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  std::string copy;
  try {
    copy = path;
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return -1;
  }
  MaskGuard mask;
  mode_t dirMode = 0777;
  if (mode != -1) {
    mask.old = umask(0);
    mask.active = true;
    // Only the permission, setuid, setgid and sticky bits of mode are kept, e.g. 040755 becomes
    // 0755.
    dirMode = static_cast<mode_t>(mode) & 07777;
  }
  // Ownership is changed only when at least one id is given; the other one falls back to the
  // effective id.
  bool chown_ = !(uid == -1 && gid == -1);
  uid_t ou = uid == -1 ? geteuid() : static_cast<uid_t>(uid);
  gid_t og = gid == -1 ? getegid() : static_cast<gid_t>(gid);

  size_t len = copy.size();
  size_t i = 0;
  // An absolute path starts scanning after its leading slash, so "/" alone runs no iteration and
  // succeeds.
  if (copy[0] == '/') i = 1;
  size_t end = i;
  auto fail = [&](size_t at) {
    if (pos) *pos = const_cast<char *>(path) + at;
    return -1;
  };
  while (i < len) {
    end = i;
    while (end < len && copy[end] != '/') ++end;
    if (end == i) {  // a doubled slash or the trailing one
      if (end + 1 >= len) break;
      i = end + 1;
      continue;
    }
    // True when the component ends the string or is followed only by one trailing slash, as with
    // "b" in "a/b/".
    bool last = end >= len || end + 1 >= len;
    char saved = copy[end];
    // Ending the copy at the component makes c_str() name just the prefix; the saved character is
    // put back after the prefix is handled.
    copy[end] = '\0';
    const char *prefix = copy.c_str();
    struct stat st;
    bool exists = stat(prefix, &st) == 0;
    if (exists && !S_ISDIR(st.st_mode)) {
      if (!replace) {
        if (last) {
          errno = EEXIST;
          VLIBC_RAISE(VLIBC_ERR_PATH_EXISTS);
        } else {
          errno = ENOTDIR;
          VLIBC_RAISE(VLIBC_ERR_NOT_DIRECTORY);
        }
        return fail(end);
      }
      if (!RemoveInTheWay(prefix)) {
        VLIBC_RAISE(VLIBC_ERR_MKDIR);
        return fail(end);
      }
      exists = false;
    }
    if (!exists) {
      if (mkdir(prefix, dirMode) != 0) {
        int e = errno;
        // An EEXIST for a path that now stats as a directory counts as success, as when it
        // appeared between the stat and the mkdir.
        if (!(e == EEXIST && stat(prefix, &st) == 0 && S_ISDIR(st.st_mode))) {
          errno = e;
          VLIBC_RAISE(VLIBC_ERR_MKDIR);
          return fail(end);
        }
      } else if (chown_) {
        if (chown(prefix, ou, og) != 0) {
          // the directory stands; its owner is best effort
        }
      }
    }
    copy[end] = saved;
    i = end + 1;
  }
  // For "a/b/" the last component handled is "b", so pos points at the trailing slash.
  if (pos) *pos = const_cast<char *>(path) + (end < len ? end : len);
  return 0;
}
