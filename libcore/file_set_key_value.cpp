#define KEST_UNIT "file_set_key_value"
#include "file_internal.h"
#include "kestcore/kv_held.hpp"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A missing file gets just the new line. It is written aside and linked in
// only if nothing has appeared at the path meanwhile, so a killed writer
// leaves no partial file.
int CreateWithLine(const char *path, const std::string &line) {
  vlibc::AtomicFile out;
  if (!out.Open(path, 0666)) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  if (!vlibc::WriteAll(out.out(), line.data(), line.size()) ||
      !out.Finish(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0)) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return -1;
  }
  if (!out.CreateExclusive()) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  return 1;
}

// Copies in to out with key's line replaced by line (appended when key is
// missing); later lines of the same key are dropped. false after raising the
// reason.
bool CopyReplacingKey(FILE *in, FILE *out, const char *key, const std::string &line) {
  const size_t keylen = std::strlen(key);
  vlibc::LineReader lines(in);
  vlibc::KeyLine parts;
  bool replaced = false;
  bool ends_in_newline = true;
  while (lines.Next()) {
    ends_in_newline = lines.data()[lines.size() - 1] == '\n';
    if (vlibc::LineDefinesKey(lines.data(), lines.size(), key, keylen, parts)) {
      if (replaced) continue;  // later duplicates go
      replaced = true;
      if (!vlibc::WriteAll(out, line.data(), line.size())) {
        VLIBC_RAISE(VLIBC_ERR_WRITE);
        return false;
      }
    } else if (!vlibc::WriteAll(out, lines.data(), lines.size())) {
      VLIBC_RAISE(VLIBC_ERR_WRITE);
      return false;
    }
  }
  if (lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return false;
  }
  if (!replaced) {
    if ((!ends_in_newline && std::fputc('\n', out) == EOF) || !vlibc::WriteAll(out, line.data(), line.size())) {
      VLIBC_RAISE(VLIBC_ERR_WRITE);
      return false;
    }
  }
  return true;
}

int SetKeyValue(const char *path, const char *key, const char *value, const char *fmt) {
  if (path == nullptr || key == nullptr || value == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // A link at path is followed to the file it names, which is replaced in
  // its own folder; the link stays.
  const std::string target = vlibc::ReplacedPath(path);
  path = target.c_str();
  std::string line;
  vlibc::FormatPair(fmt, key, value, line);
  // Anything but a regular file (or a link to one) at path is not read.
  vlibc::UniqueFile in = vlibc::OpenReplaced(path);
  if (!in) return CreateWithLine(path, line);
  struct stat st;
  if (!vlibc::StatReplaced(in.get(), st, VLIBC_HERE)) return -1;
  vlibc::AtomicFile out;
  if (!out.Open(path, 0600)) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  if (!CopyReplacingKey(in.get(), out.out(), key, line)) return -1;
  if (!out.Finish(st.st_uid, st.st_gid, st.st_mode)) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return -1;
  }
  if (!out.Replace()) {
    VLIBC_RAISE(VLIBC_ERR_RENAME);
    return -1;
  }
  return 1;
}

int SetKeyValueOnHeld(int *fd, const char *path, const char *key, const char *value, const char *fmt, uid_t uid,
                      gid_t gid, mode_t mode) {
  if (fd == nullptr || *fd < 0 || path == nullptr || key == nullptr || value == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  std::string line;
  vlibc::FormatPair(fmt, key, value, line);
  // A stream of its own on the held file, read from the start.
  vlibc::UniqueFd copy(fcntl(*fd, F_DUPFD_CLOEXEC, 0));
  if (!copy || lseek(copy.get(), 0, SEEK_SET) != 0) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  vlibc::UniqueFile in(fdopen(copy.get(), "r"));
  if (!in) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  copy.release();
  vlibc::AtomicFile out;
  if (!out.Open(path, 0600)) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  if (!CopyReplacingKey(in.get(), out.out(), key, line)) return -1;
  if (!out.Finish(uid, gid, mode)) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return -1;
  }
  vlibc::UniqueFd next(fcntl(fileno(out.out()), F_DUPFD_CLOEXEC, 0));
  if (!next) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  if (!out.Replace()) {
    VLIBC_RAISE(VLIBC_ERR_RENAME);
    return -1;
  }
  close(*fd);
  *fd = next.release();
  return 1;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_WRITE, [&] { return SetKeyValue(path, key, value, fmt); });
}

namespace vlibc {

int SetKeyValueHeld(int *fd, const char *path, const char *key, const char *value, const char *fmt, uid_t uid,
                    gid_t gid, mode_t mode) {
  return Guarded(VLIBC_HERE, VLIBC_ERR_WRITE,
                 [&] { return SetKeyValueOnHeld(fd, path, key, value, fmt, uid, gid, mode); });
}

}  // namespace vlibc
