// Internal helpers of the key-value file units: line reading, the line
// parsing shared by readers and writers, and the atomic replacement of a file.
#ifndef VLIBC_FILE_INTERNAL_H
#define VLIBC_FILE_INTERNAL_H

#include "vlibc_internal.h"

#include <kestcore/list.h>
#include <kestcore/sz_list.hpp>
#include <kestcore/atomic_file.hpp>
#include <kestcore/unique_file.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace vlibc {

// Opens path for reading (close-on-exec); null with errno on failure.
UniqueFile OpenRead(const char *path);

// Opens the file a writer is about to replace: a symbolic link at path is
// not followed (ELOOP) and a FIFO or device is not opened for reading
// (EINVAL), so only a regular file or a directory comes back; null with errno
// otherwise (ENOENT when nothing is there).
UniqueFile OpenReplaced(const char *path);
// The file a key-value writer replaces or creates for path: path itself, or,
// when path is a symbolic link, the file the link leads to (the link stays a
// link, and the new content goes to the target's own folder).
std::string ReplacedPath(const char *path);

// Reads whole lines of any length with one growing buffer.
class LineReader {
 public:
  explicit LineReader(FILE *f) : f_(f) {}
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;
  ~LineReader() { std::free(buf_); }
  // Next line, its "\n" included; false at end of file or on a read error
  // (then Failed() tells which).
  bool Next();
  char *data() const { return buf_; }
  size_t size() const { return len_; }
  bool Failed() const { return std::ferror(f_) != 0; }

 private:
  FILE *f_;
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t len_ = 0;
};

// Reads a file in large blocks and yields only the lines in which key's
// bytes occur, skipping all others without looking at them one by one (an
// empty key yields every line). Lines may be of any length; the file is
// never held whole, and no line is copied.
class KeyLineScanner {
 public:
  KeyLineScanner(int fd, const char *key, size_t keylen) : fd_(fd), key_(key), keylen_(keylen), buf_(1 << 16) {}
  // Next candidate line, its "\n" included; false at end of file or on a
  // read error (then Failed()).
  bool Next();
  const char *data() const { return line_; }
  size_t size() const { return len_; }
  bool Failed() const { return failed_; }

 private:
  bool Fill();

  int fd_;
  const char *key_;
  size_t keylen_;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0;  // unread bytes, starting at a line start
  bool eof_ = false, failed_ = false;
  const char *line_ = nullptr;
  size_t len_ = 0;
};

// Walks the lines of the file at path. After the file is opened, opened()
// may end the walk before any line is read by returning a result; then each
// line (its "\n" included) goes to each(data, size), which returns
// std::nullopt to go on or a result that ends the walk. Returns that result,
// or std::nullopt after the last line; -1 when the file cannot be opened
// (VLIBC_ERR_OPEN) or read (VLIBC_ERR_READ), raised at site.
template <typename Opened, typename Each>
std::optional<int> EachLine(const char *path, RaiseSite site, Opened &&opened, Each &&each) {
  UniqueFile f = OpenRead(path);
  if (!f) {
    site.Raise(VLIBC_ERR_OPEN);
    return -1;
  }
  if (std::optional<int> r = opened()) return r;
  LineReader lines(f.get());
  while (lines.Next())
    if (std::optional<int> r = each(lines.data(), lines.size())) return r;
  if (lines.Failed()) {
    site.Raise(VLIBC_ERR_READ);
    return -1;
  }
  return std::nullopt;
}

template <typename Each>
std::optional<int> EachLine(const char *path, RaiseSite site, Each &&each) {
  return EachLine(path, site, [] { return std::optional<int>(); }, std::forward<Each>(each));
}

inline bool IsCommentLine(const char *line) { return line[0] == ';' || line[0] == '#'; }

// A NUL-terminated working copy of a line, reusing its storage.
class LineCopy {
 public:
  char *Set(const char *line, size_t len) {
    buf_.resize(len + 1);
    if (len != 0) std::copy(line, line + len, buf_.begin());
    buf_[len] = '\0';
    return buf_.data();
  }
  char *data() { return buf_.data(); }

 private:
  std::vector<char> buf_;
};

// A key-value line (len bytes, its "\n" included) read in place, as
// VLIBCFileLineKeyMatch and VLIBCFileGetKeyValue read it: the text ends at
// its first NUL; the key is the first non-empty run of bytes other than "=",
// trimmed as VLIBCStrTrimSpace trims; the value is the text after the "="
// that ends the key up to the end of the line, its "\n" dropped and then
// trimmed the same way. value is null when nothing but the "\n" follows that
// "=" or no "=" does ("key=" and a bare key have no value). false for a
// comment line or a line of nothing but "=".
struct KeyLine {
  const char *key, *key_end;
  const char *value, *value_end;
};
bool ParseKeyLine(const char *line, size_t len, KeyLine &out);

// True when the line (len bytes) defines key, by the rule of
// VLIBCFileLineKeyMatch, without copying it. kl receives the line's parts.
bool LineDefinesKey(const char *line, size_t len, const char *key, size_t keylen, KeyLine &kl);

// Expands a caller's line format: the first "%s" takes key, the second value,
// "%%" is a percent sign; any other byte (other conversions included) is
// copied as it is, so a format can never read beyond its two arguments.
// A null format means "%s=%s\n".
void FormatPair(const char *fmt, const char *key, const char *value, std::string &out);

// Owner, group and mode of the file a writer is about to replace, read from
// its open stream; false after raising VLIBC_ERR_STAT at site, or
// VLIBC_ERR_OPEN when it is a directory.
inline bool StatReplaced(FILE *in, struct stat &st, RaiseSite site) {
  if (fstat(fileno(in), &st) != 0) {
    site.Raise(VLIBC_ERR_STAT);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    site.Raise(VLIBC_ERR_OPEN);
    return false;
  }
  return true;
}

// Writes all of data to f; false on failure.
bool WriteAll(FILE *f, const void *data, size_t len);


}  // namespace vlibc

#endif
