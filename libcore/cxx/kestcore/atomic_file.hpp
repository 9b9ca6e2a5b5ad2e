// The one atomic file writer: a file is written aside, synced and renamed
// over its target, so that a reader or a crash sees the whole old or the
// whole new content. For the C++ units built on the core library; not
// installed.
#ifndef KESTCORE_ATOMIC_FILE_HPP
#define KESTCORE_ATOMIC_FILE_HPP

#include <cstdio>
#include <string>

#include <sys/types.h>

namespace vlibc {

// The new content of a file, written aside and then put in place in one step.
// While it is written the file has no name (O_TMPFILE) where the file system
// allows, or the name "<path>.XXXXXX" otherwise; it is named
// "<path>.XXXXXX" only for the instant before the rename, locked all the
// time, so that a later writer can tell a temporary file left by a killed
// writer from one still in use. Destruction removes a temporary name that
// was not renamed.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  ~AtomicFile();

  // Creates the file next to path with the given mode (less the umask).
  // false with errno on failure.
  bool Open(const char *path, mode_t mode);
  FILE *out() const { return out_; }
  // Flushes and syncs the content; sets owner, group and permission bits
  // unless uid is (uid_t)-1. false with errno on failure.
  bool Finish(uid_t uid, gid_t gid, mode_t mode);
  // Renames the file over path; then removes temporary files of path that
  // killed writers left. false with errno when the rename fails.
  bool Replace();
  // Puts the file at path only if nothing (not even a dangling symbolic
  // link) is there; then removes stale temporary files as Replace() does.
  // false with errno (EEXIST when something is).
  bool CreateExclusive();

 private:
  bool LinkTempName();
  void SyncDir();

  std::string path_;
  std::string dir_;
  std::string temp_;  // the temporary name while it exists
  int fd_ = -1;
  FILE *out_ = nullptr;
  bool unnamed_ = false;
};

// Removes "<path>.XXXXXX" files that writers killed before their rename left
// behind; files of writers still at work are locked and kept.
void RemoveStaleTemps(const std::string &path);

}  // namespace vlibc

#endif
