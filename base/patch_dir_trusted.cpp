// Walks the absolute path of the update patch directory one component at a time from "/", opening
// each folder with openat relative to the folder before it and judging the descriptor it opened
// rather than the name. Each refusal logs one line naming the prefix walked so far and the reason.
// The last folder must also be the process's working directory.
#define KEST_UNIT "updater"  // log unit: starts every log line of this file
// The update patch directory and the folders above it must be root's.
#include "updt_patch_dir.h"

#include "updt_log.h"

#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool WritableByOthers(const struct stat &st) {
  // Group write counts only for a group other than 0: mode 0775 with gid 0 passes, the same mode
  // with gid 100 does not.
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
}

// Why the folder (a parent when above is set) is refused, or null.
const char *Refusal(const struct stat &st, bool above) {
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != 0) return "is not owned by root";
  if (!WritableByOthers(st)) return nullptr;
  // The sticky bit excuses only folders above the patch directory, never the directory itself.
  if (above && (st.st_mode & S_ISVTX) != 0) return nullptr;
  return "is writable by others";
}

}  // namespace

bool UPDTPatchDirTrusted(const char *dir) {
  if (dir == nullptr || dir[0] != '/') {
    UPDT_LOG("update patch directory %s refused: %s %s", dir ? dir : "(null)", dir ? dir : "(null)",
             "is not an absolute path");
    return false;
  }
  const std::string path(dir);
  vlibc::UniqueFd cur(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string walked = "/";
  size_t at = 1;
  for (;;) {
    struct stat st;
    if (!cur || ::fstat(cur.get(), &st) != 0) {
      UPDT_LOG("update patch directory %s refused: %s %s", dir, walked.c_str(), "cannot be opened");
      return false;
    }
    while (at < path.size() && path[at] == '/') ++at;
    const bool last = at >= path.size();
    if (const char *why = Refusal(st, !last)) {
      UPDT_LOG("update patch directory %s refused: %s %s", dir, walked.c_str(), why);
      return false;
    }
    if (last) {
      // The folder checked is the one the run works in.
      struct stat here;
      // Device and inode must match, so the folder reached by the walk is the very one "." names.
      if (::stat(".", &here) != 0 || here.st_dev != st.st_dev || here.st_ino != st.st_ino) {
        UPDT_LOG("update patch directory %s refused: %s %s", dir, walked.c_str(), "is not the working directory");
        return false;
      }
      return true;
    }
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    at = end;
    if (walked.size() > 1) walked += "/";
    walked += name;
    // Refused so that the walk checks only the folders that the path spells out.
    if (name == "." || name == "..") {
      UPDT_LOG("update patch directory %s refused: %s %s", dir, walked.c_str(), "is not a plain path");
      return false;
    }
    // O_NOFOLLOW makes a symbolic link fail to open, and O_DIRECTORY does the same for a
    // non-folder. The next pass then logs "cannot be opened" with walked naming that component.
    // O_NONBLOCK keeps a FIFO from holding the open.
    cur.reset(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  }
}
