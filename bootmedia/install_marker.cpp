// Checks, reads and writes the install marker and computes the size-and-hash prints of the files
// it lists. Read opens the marker without following links, takes it only as root's own unlinked
// regular file of bounded size, and Parse then checks every line strictly. Write produces the
// lines in the order Parse expects and puts them in place through the atomic writer. PrintFd
// hashes a file with libsodium's generic hash, and Matches and HoldsSet use it to compare a
// directory with a marker's file and absent lists.
#define KEST_UNIT "updater"
// Reading and writing the install marker, and the file prints it records.
#include "install_marker.h"
#include "kest_boot_backup.h"
#include "kest_boot_files.h"
#include "updt_exec.h"

#include <kestcore/atomic_file.hpp>
#include <kestcore/unique_fd.hpp>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestmarker {

namespace {

// Read reports a larger marker as Corrupt before it allocates room for the text.
constexpr size_t kMaxMarker = 64 * 1024;

// A name must be a single path component without blanks, because file= lines are split at spaces
// and names are opened relative to a directory descriptor.
bool PlainName(const std::string &n) {
  return !n.empty() && n.size() < 256 && n != "." && n != ".." && n.find_first_of("/ \t\n") == std::string::npos;
}

// Only lowercase hex of exactly twice crypto_generichash_BYTES is accepted, the form
// sodium_bin2hex gives in PrintFd, so prints compare with plain string equality.
bool HexHash(const std::string &h) {
  if (h.size() != 2 * crypto_generichash_BYTES) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Splits at the first two spaces: for "zImage 4096 <hash>" the name is zImage and the size 4096.
// Any further space stays in the hash and fails HexHash. At most 19 digits keeps strtoull below
// 2^64.
bool ParseFile(const std::string &v, Print &p) {
  size_t a = v.find(' '), b = a == std::string::npos ? a : v.find(' ', a + 1);
  if (b == std::string::npos) return false;
  p.name = v.substr(0, a);
  const std::string size = v.substr(a + 1, b - a - 1);
  p.hash = v.substr(b + 1);
  if (!PlainName(p.name) || !HexHash(p.hash) || size.empty() || size.size() > 19) return false;
  for (char c : size)
    if (c < '0' || c > '9') return false;
  p.size = std::strtoull(size.c_str(), nullptr, 10);
  return true;
}

// Strict parse of the whole text; false with why.
bool Parse(const std::string &text, Marker &m, bool &otherFormat, std::string &why) {
  otherFormat = false;
  // With a final newline required, each find in the loop below succeeds and no empty trailing line
  // is produced.
  if (text.empty() || text.back() != '\n') {
    why = "it is cut short";
    return false;
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::string first = "format=" + std::to_string(kFormat);
  // lines[0] exists because the text is not empty.
  if (lines[0].compare(0, 7, "format=") != 0) {
    // What an updater of an earlier format wrote.
    otherFormat = true;
    why = "it has no format version";
    return false;
  }
  // A format line with another version gives Format, not Corrupt, through otherFormat.
  if (lines[0] != first) {
    otherFormat = true;
    why = "its format version (" + lines[0].substr(7) + ") is unknown";
    return false;
  }
  // end=1 must be the last line, so a marker that lost its end is refused.
  if (lines.size() < 4 || lines[1].compare(0, 5, "kind=") != 0 || lines[2].compare(0, 6, "patch=") != 0 ||
      lines.back() != "end=1") {
    why = "it is not complete";
    return false;
  }
  m.kind = lines[1].substr(5);
  m.patch = lines[2].substr(6);
  // Only a backup marker may have an empty patch line.
  if ((m.kind != kKindBackup && m.kind != kKindPatch) || (m.kind == kKindPatch && m.patch.empty())) {
    why = "its kind or patch line is wrong";
    return false;
  }
  // Every line between patch= and end=1 is a file= or absent= line, in any mix; the message counts
  // lines from 1.
  for (size_t i = 3; i + 1 < lines.size(); ++i) {
    const std::string &l = lines[i];
    Print p;
    if (l.compare(0, 5, "file=") == 0 && ParseFile(l.substr(5), p)) {
      m.files.push_back(p);
    } else if (l.compare(0, 7, "absent=") == 0 && PlainName(l.substr(7))) {
      m.absent.push_back(l.substr(7));
    } else {
      why = "line " + std::to_string(i + 1) + " is not understood";
      return false;
    }
  }
  if (m.files.empty()) {
    why = "it lists no file";
    return false;
  }
  return true;
}

// A /tmp volume sends the marker to kPersistentDir.
bool OnTmp(const KEST_BOOT_RUN &ctx) { return std::strcmp(ctx.volume, "/tmp") == 0; }

// Refuses the directory unless root owns it and group and others have no permission bits.
bool RootOnlyDir(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 077) == 0;
}

}  // namespace

vlibc::UniqueFd OpenMarkerDir(const KEST_BOOT_RUN &ctx, bool create) {
  if (!OnTmp(ctx)) return vlibc::UniqueFd(::open(ctx.volume, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // ENOENT means /var/lib is missing: it is made, then mkdir is tried again; EEXIST goes on to the
  // open.
  if (create && ::mkdir(kPersistentDir, 0700) != 0 && errno == ENOENT) {
    ::mkdir("/var/lib", 0755);
    ::mkdir(kPersistentDir, 0700);
  }
  // O_NOFOLLOW refuses a link at kPersistentDir, and RootOnlyDir refuses a folder that others
  // could fill.
  vlibc::UniqueFd fd(::open(kPersistentDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && !RootOnlyDir(fd.get())) return vlibc::UniqueFd();
  return fd;
}

// Makes the same choice as OpenMarkerDir, so messages name the file actually used.
std::string MarkerPath(const KEST_BOOT_RUN &ctx) {
  return std::string(OnTmp(ctx) ? kPersistentDir : ctx.volume) + "/" + KEST_BOOT_INSTALL_MARKER;
}

vlibc::UniqueFd OpenBackupDir(const KEST_BOOT_RUN &ctx) {
  const std::string dir = std::string(ctx.volume) + "/" + KEST_BOOT_BACKUP_DIR;
  vlibc::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && !RootOnlyDir(fd.get())) return vlibc::UniqueFd();
  return fd;
}

Found Read(int volFd, Marker &m, std::string &why) {
  m = Marker();
  // O_NONBLOCK keeps a FIFO at the name from blocking the open (fstat refuses it next); a link
  // gives ELOOP, reported as Foreign.
  vlibc::UniqueFd fd(::openat(volFd, KEST_BOOT_INSTALL_MARKER, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return Found::None;
    why = std::string("it cannot be opened (") + std::strerror(errno) + ")";
    return errno == ELOOP ? Found::Foreign : Found::Corrupt;
  }
  struct stat st;
  // st_nlink 1 refuses a hard link to some other file; group or other write permission is refused
  // as well.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0 ||
      st.st_nlink != 1) {
    why = "it is not root's own regular file";
    return Found::Foreign;
  }
  if (static_cast<size_t>(st.st_size) > kMaxMarker) {
    why = "it is too large";
    return Found::Corrupt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd.get(), &text[got], text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that shrank after fstat ends the loop early and is reported as Corrupt.
  if (got != text.size()) {
    why = "it cannot be read";
    return Found::Corrupt;
  }
  bool other = false;
  if (!Parse(text, m, other, why)) return other ? Found::Format : Found::Corrupt;
  return Found::Ok;
}

bool Write(int volFd, const Marker &m) {
  std::string text = "format=" + std::to_string(kFormat) + "\nkind=" + m.kind + "\npatch=" + m.patch + "\n";
  for (const Print &p : m.files) text += "file=" + p.name + " " + std::to_string(p.size) + " " + p.hash + "\n";
  for (const std::string &a : m.absent) text += "absent=" + a + "\n";
  text += "end=1\n";
  // What an older updater killed while it wrote the marker left.
  const std::string legacy = std::string(".") + KEST_BOOT_INSTALL_MARKER + kestfiles::kTempSuffix;
  ::unlinkat(volFd, legacy.c_str(), 0);
  vlibc::AtomicFile out;
  return out.Open(volFd, KEST_BOOT_INSTALL_MARKER, 0644) &&
         std::fwrite(text.data(), 1, text.size(), out.out()) == text.size() && out.Finish(0, 0, 0644) &&
         out.Replace() && out.dir_sync_error() == 0;
}

void Clear(int volFd) {
  // The directory is synced only when something was removed.
  if (::unlinkat(volFd, KEST_BOOT_INSTALL_MARKER, 0) == 0) ::fsync(volFd);
  vlibc::RemoveStaleTemps(volFd, KEST_BOOT_INSTALL_MARKER);
}

bool PrintFd(int fd, Print &p) {
  // sodium_init returns 1, not a negative value, on later calls, so it can run for every file.
  if (sodium_init() < 0) return false;
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES);
  // Allocated once per thread, which keeps 128 KiB off the stack.
  static thread_local unsigned char buf[1 << 17];
  uint64_t size = 0;
  // pread from offset 0 ignores the descriptor's position; size counts exactly the bytes hashed.
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof(buf), off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    crypto_generichash_update(&st, buf, static_cast<unsigned long long>(n));
    off += n;
    size += static_cast<uint64_t>(n);
  }
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash_final(&st, out, sizeof(out));
  char hex[2 * sizeof(out) + 1];
  sodium_bin2hex(hex, sizeof(hex), out, sizeof(out));
  p.size = size;
  p.hash = hex;
  return true;
}

bool PrintAt(int dirFd, const char *name, Print &p) {
  vlibc::UniqueFd fd(UPDTOpenRegularAt(dirFd, name));
  if (!fd) return false;
  p.name = name;
  return PrintFd(fd.get(), p);
}

bool Matches(int dirFd, const Print &want) {
  Print got;
  return PrintAt(dirFd, want.name.c_str(), got) && got == want;
}

bool HoldsSet(int dirFd, const Marker &m) {
  for (const Print &p : m.files)
    if (!Matches(dirFd, p)) return false;
  for (const std::string &a : m.absent) {
    struct stat st;
    // Only ENOENT counts as absent: a dangling link or any other fstatat error makes the set fail.
    if (::fstatat(dirFd, a.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  }
  return true;
}

}  // namespace kestmarker
