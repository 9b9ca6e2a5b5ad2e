#define KEST_UNIT "file_set_key_value"  // log unit: starts every log line of this file
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <cstring>

#include <sys/stat.h>

namespace {

// A missing file gets just the new line. It is written aside and linked in
// only if nothing has appeared at the path meanwhile, so a symbolic link
// planted there is never followed and a killed writer leaves no partial file.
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

int SetKeyValue(const char *path, const char *key, const char *value, const char *fmt) {
  if (path == nullptr || key == nullptr || value == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  std::string line;
  vlibc::FormatPair(fmt, key, value, line);
  vlibc::UniqueFile in = vlibc::OpenRead(path);
  if (!in) return CreateWithLine(path, line);
  struct stat st;
  if (!vlibc::StatReplaced(in.get(), st, VLIBC_HERE)) return -1;
  vlibc::AtomicFile out;
  if (!out.Open(path, 0600)) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  const size_t keylen = std::strlen(key);
  vlibc::LineReader lines(in.get());
  vlibc::LineCopy scratch;
  bool replaced = false;
  bool ends_in_newline = true;
  while (lines.Next()) {
    ends_in_newline = lines.data()[lines.size() - 1] == '\n';
    if (vlibc::LineDefinesKey(lines.data(), lines.size(), key, keylen, scratch)) {
      if (replaced) continue;  // later duplicates go
      replaced = true;
      if (!vlibc::WriteAll(out.out(), line.data(), line.size())) {
        VLIBC_RAISE(VLIBC_ERR_WRITE);
        return -1;
      }
    } else if (!vlibc::WriteAll(out.out(), lines.data(), lines.size())) {
      VLIBC_RAISE(VLIBC_ERR_WRITE);
      return -1;
    }
  }
  if (lines.Failed()) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return -1;
  }
  if (!replaced) {
    if ((!ends_in_newline && std::fputc('\n', out.out()) == EOF) ||
        !vlibc::WriteAll(out.out(), line.data(), line.size())) {
      VLIBC_RAISE(VLIBC_ERR_WRITE);
      return -1;
    }
  }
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

}  // namespace

extern "C" VLIBC_API int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *fmt) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_WRITE, [&] { return SetKeyValue(path, key, value, fmt); });
}
