// Copies a patch folder into an empty destination folder while hashing every regular file with
// BLAKE2b, so the hashes describe exactly the copy. Copier walks the source depth-first in
// bytewise name order and records one entry (path, type, mode, size, hash) per folder and file. At
// the top level it keeps the manifest and signature files in memory instead of listing them.
// UPDTPatchCopyHash resets the result, runs the walk and sorts the entries by full path. Symbolic
// links, FIFOs, sockets and devices stop the walk with a reason. UPDTPatchFileHash hashes one
// regular file in place, without copying.
#define KEST_UNIT "patch_copy_hash"  // log unit: starts every log line of this file
#include "updt_signed.h"

#include <kestcore/unique_dir.hpp>
#include <kestcore/fd_io.hpp>
#include <kestcore/unique_fd.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kChunk = 256 * 1024;
// Bounds of what a patch may hold: enough for any real patch, and a tree
// made to exhaust the verifier is refused instead.
constexpr size_t kMaxEntries = 100000;
constexpr int kMaxDepth = 32;
// The manifest and its signature are also kept in memory.
constexpr uint64_t kMaxManifest = 16u << 20;

// O_NOFOLLOW makes a symbolic link fail with ELOOP, which Dir reports as a link.
int OpenEntry(int dirFd, const char *name) {
  // O_NONBLOCK: a FIFO put in place of a file is opened without waiting for
  // a writer, then refused by its type.
  return openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// One 256 KiB buffer serves every file; count_ counts entries over the whole walk, not per folder.
class Copier {
 public:
  Copier(UpdtPatchCopy *copy, std::string *why) : copy_(copy), why_(why), buf_(kChunk) {}

  bool Dir(int src, int dst, const std::string &prefix, int depth) {
    // The top folder is depth 0, so folders nested more than 32 levels below it are refused.
    if (depth > kMaxDepth) return Fail("the patch folders nest too deep at " + prefix);
    std::vector<std::string> names;
    if (!Names(src, &names)) return Fail("cannot read the folder " + (prefix.empty() ? "." : prefix));
    for (const std::string &name : names) {
      std::string path = prefix.empty() ? name : prefix + "/" + name;
      // Folders and the kept manifest files count too.
      if (++count_ > kMaxEntries) return Fail("the patch holds too many entries");
      vlibc::UniqueFd in(OpenEntry(src, name.c_str()));
      if (!in) {
        if (errno == ELOOP) return Fail(path + " is a symbolic link");
        return Fail("cannot open " + path + ": " + std::strerror(errno));
      }
      struct stat st;
      if (fstat(in.get(), &st) != 0) return Fail("cannot stat " + path);
      UpdtManifestEntry e;
      e.path = path;
      e.mode = st.st_mode & 0777;
      if (S_ISDIR(st.st_mode)) {
        e.type = 'd';
        // Made 0700 so it can be filled; its listed mode, with the owner's rwx kept, is set only
        // after its contents are copied.
        if (mkdirat(dst, name.c_str(), 0700) != 0) return Fail("cannot make the copy of " + path);
        vlibc::UniqueFd out(openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out) return Fail("cannot open the copy of " + path);
        copy_->entries.push_back(e);
        if (!Dir(in.get(), out.get(), path, depth + 1)) return false;
        if (fchmod(out.get(), e.mode | 0700) != 0) return Fail("cannot set the mode of the copy of " + path);
      } else if (S_ISREG(st.st_mode)) {
        e.type = 'f';
        bool top = prefix.empty();
        std::string *keep = nullptr;
        // Only at the top are these two names kept aside; they are still copied but left out of
        // the entries.
        if (top && name == UPDT_MANIFEST_NAME) keep = &copy_->manifest;
        if (top && name == UPDT_MANIFEST_SIG_NAME) keep = &copy_->signature;
        if (!File(in.get(), dst, name.c_str(), &e, keep)) return false;
        if (keep == nullptr) copy_->entries.push_back(e);
      } else {
        const char *what = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
        return Fail(path + " is " + what);
      }
    }
    return true;
  }

 private:
  bool Fail(const std::string &why) {
    *why_ = why;
    return false;
  }

  // The names of a folder, sorted bytewise (a manifest's order).
  static bool Names(int dirFd, std::vector<std::string> *names) {
    // Reopening "." gives fdopendir a descriptor of its own, leaving dirFd open for the caller's
    // openat calls.
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    vlibc::UniqueDir d(fdopendir(fd));
    if (!d) {
      close(fd);
      return false;
    }
    // readdir returns null both at the end and on error; only errno tells them apart.
    errno = 0;
    while (struct dirent *de = readdir(d.get())) {
      if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
      names->emplace_back(de->d_name);
      if (names->size() > kMaxEntries) return true;  // refused by the caller's count
    }
    if (errno != 0) return false;
    std::sort(names->begin(), names->end());
    return true;
  }

  // Copies the open file in into a new file name of dst, hashing exactly
  // what the copy holds.
  bool File(int in, int dst, const char *name, UpdtManifestEntry *e, std::string *keep) {
    // O_EXCL: only a new name is made, never an existing entry overwritten.
    vlibc::UniqueFd out(openat(dst, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return Fail("cannot make the copy of " + e->path);
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof(e->hash));
    uint64_t size = 0;
    // A reflink clone shares the data without copying it; the clone is
    // private, so hashing it hashes what will run.
    bool cloned = ioctl(out.get(), FICLONE, in) == 0;
    // When the clone is refused, the source is read and each chunk written; a clone is read back
    // through the copy's own descriptor at offset size.
    int from = cloned ? out.get() : in;
    while (true) {
      ssize_t n = cloned ? pread(from, buf_.data(), buf_.size(), static_cast<off_t>(size))
                         : read(from, buf_.data(), buf_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("cannot read " + e->path + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      size_t len = static_cast<size_t>(n);
      crypto_generichash_update(&st, buf_.data(), len);
      if (!cloned && !vlibc::WriteFull(out.get(), buf_.data(), len)) return Fail("cannot write the copy of " + e->path);
      if (keep != nullptr) {
        // Checked before appending: a manifest file whose size passes 16 MiB is refused.
        if (size + len > kMaxManifest) return Fail(e->path + " is too large");
        keep->append(reinterpret_cast<const char *>(buf_.data()), len);
      }
      size += len;
    }
    crypto_generichash_final(&st, e->hash, sizeof(e->hash));
    e->size = size;
    // Created 0600 for writing; the listed mode is set last.
    if (fchmod(out.get(), e->mode) != 0) return Fail("cannot set the mode of the copy of " + e->path);
    return true;
  }

  UpdtPatchCopy *copy_;
  std::string *why_;
  std::vector<uint8_t> buf_;
  size_t count_ = 0;
};

}  // namespace

bool UPDTPatchCopyHash(int srcDir, int dstDir, UpdtPatchCopy *copy, std::string *why) {
  if (sodium_init() < 0) {
    *why = "libsodium cannot start";
    return false;
  }
  // Cleared so that a reused result holds nothing from an earlier call.
  copy->entries.clear();
  copy->manifest.clear();
  copy->signature.clear();
  Copier c(copy, why);
  if (!c.Dir(srcDir, dstDir, "", 0)) return false;
  // The walk's order differs from full-path order: it lists "a", "a/x", "a.txt", while the sort
  // gives "a", "a.txt", "a/x", since '.' sorts before '/'.
  std::sort(copy->entries.begin(), copy->entries.end(),
            [](const UpdtManifestEntry &a, const UpdtManifestEntry &b) { return a.path < b.path; });
  return true;
}

// The entry's path is the bare name; a file that is not regular fails with errno set to EINVAL, so
// callers can report it with strerror.
bool UPDTPatchFileHash(int dirFd, const char *name, UpdtManifestEntry *entry) {
  if (sodium_init() < 0) return false;
  vlibc::UniqueFd in(OpenEntry(dirFd, name));
  if (!in) return false;
  struct stat st;
  if (fstat(in.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  entry->type = 'f';
  entry->mode = st.st_mode & 0777;
  entry->path = name;
  std::vector<uint8_t> buf(kChunk);
  crypto_generichash_state hs;
  crypto_generichash_init(&hs, nullptr, 0, sizeof(entry->hash));
  uint64_t size = 0;
  while (true) {
    ssize_t n = read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    crypto_generichash_update(&hs, buf.data(), static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
  }
  crypto_generichash_final(&hs, entry->hash, sizeof(entry->hash));
  entry->size = size;
  return true;
}
