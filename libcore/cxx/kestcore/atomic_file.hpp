// The one atomic file writer: a file is written aside, synced and renamed
// over its target, so that a reader or a crash sees the whole old or the
// whole new content. For the C++ units built on the core library; not
// installed.
#ifndef KESTCORE_ATOMIC_FILE_HPP
#define KESTCORE_ATOMIC_FILE_HPP

#include <cstdio>
#include <string>

#include <kestcore/unique_fd.hpp>

#include <sys/types.h>

namespace vlibc {

// The new content of a file, written aside and then put in place in one step.
// While it is written the file has no name (O_TMPFILE) where the file system
// allows, or the name "<name>.XXXXXX" next to it otherwise; it is named
// "<name>.XXXXXX" only for the instant before the rename, locked all the
// time, so that a later writer can tell a temporary file left by a killed
// writer from one still in use. Every step works on the directory held by a
// descriptor, never on a path again, and no symbolic link is followed at the
// target or the temporary name. Destruction removes a temporary name that
// was not renamed.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  ~AtomicFile();

  // Creates the file next to path with the given mode (less the umask); the
  // directory of path is opened once, here. false with errno on failure.
  bool Open(const char *path, mode_t mode);
  // The same for the file name (no "/") in the directory dirFd, which is
  // borrowed, not owned: it must stay open until the file is put in place or
  // this object is gone. AT_FDCWD stands for the current directory.
  bool Open(int dirFd, const char *name, mode_t mode);
  FILE *out() const { return out_; }
  // The file's descriptor, for writers that copy with write(2); nothing must
  // be left buffered in out() when it is used.
  int fd() const { return fd_; }
  // Flushes and syncs the content; sets owner, group and permission bits
  // unless uid is (uid_t)-1. false with errno on failure.
  bool Finish(uid_t uid, gid_t gid, mode_t mode);
  // Renames the file over the target (a symbolic link there is replaced, not
  // followed), syncs the directory, then removes temporary files of the
  // target that killed writers left. false with errno when the rename fails.
  bool Replace();
  // Puts the file at the target only if nothing (not even a dangling
  // symbolic link) is there; then syncs and cleans up as Replace() does.
  // false with errno (EEXIST when something is).
  bool CreateExclusive();
  // After Replace() or CreateExclusive(): 0 when the directory was synced
  // (or its file system cannot sync a directory), else the errno of fsync.
  int dir_sync_error() const { return dirSyncError_; }

 private:
  bool OpenIn(mode_t mode);
  bool LinkTempName();
  void SyncDir();

  UniqueFd ownDir_;  // the directory opened by the path form
  int dir_ = -1;     // the directory worked in (ownDir_ or borrowed)
  std::string name_; // the target's name in dir_
  std::string temp_; // the temporary name while it exists
  int fd_ = -1;
  FILE *out_ = nullptr;
  bool unnamed_ = false;
  int dirSyncError_ = 0;
};

// Removes "<name>.XXXXXX" files that writers killed before their rename left
// behind next to path; files of writers still at work are locked and kept.
void RemoveStaleTemps(const std::string &path);
// The same in the directory dirFd (borrowed; AT_FDCWD allowed) for the file
// name, or, when name is null, for every file of that directory (a directory
// that only this writer fills). Symbolic links are never followed.
void RemoveStaleTemps(int dirFd, const char *name);

}  // namespace vlibc

#endif
