// Implements the shared helpers of the key-value file units: resolving and opening the file a
// writer replaces, reading lines with getline or with a block scanner that yields only lines
// holding a key, parsing a key line in place, and formatting and writing output lines. Readers
// feed lines from LineReader or KeyLineScanner to ParseKeyLine or LineDefinesKey; writers resolve
// the path with ReplacedPath, open it with OpenReplaced, then emit through FormatPair and
// WriteAll.
#define KEST_UNIT "file_internal"
#include "file_internal.h"

#include "str_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlibc {

// The "e" mode flag sets close-on-exec, a glibc extension to fopen.
UniqueFile OpenRead(const char *path) { return UniqueFile(std::fopen(path, "re")); }

UniqueFile OpenReplaced(const char *path) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; it is cleared again before any
  // reading.
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return UniqueFile();
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return UniqueFile();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return UniqueFile();
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFile();
  FILE *f = fdopen(fd.get(), "r");
  if (f == nullptr) return UniqueFile();
  // fdopen takes ownership of the descriptor only on success, so it is released only now.
  fd.release();
  return UniqueFile(f);
}

std::string ReplacedPath(const char *path) {
  std::string cur = path;
  // As open(2) would: at most 40 links, each relative to its own folder.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    char target[4096];
    ssize_t n = readlink(cur.c_str(), target, sizeof(target) - 1);
    if (n <= 0) return path;
    target[n] = '\0';
    if (target[0] == '/') {
      cur = target;
    } else {
      size_t slash = cur.rfind('/');
      // A relative target is read from the link's own folder: "/etc/a" pointing at "b" becomes
      // "/etc/b".
      cur = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + target;
    }
  }
  // More than 40 links in a row give back the caller's path as it was.
  return path;
}

bool LineReader::Next() {
  ssize_t n = getline(&buf_, &cap_, f_);
  // getline returns -1 both at end of file and on error, so size becomes 0 and Failed() tells the
  // two apart.
  if (n < 0) {
    len_ = 0;
    return false;
  }
  len_ = static_cast<size_t>(n);
  return true;
}

bool KeyLineScanner::Fill() {
  // Unread bytes move to the front so that a partial line stays whole across reads.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Doubling happens only when unread bytes fill the whole buffer, so a line longer than the first
  // 64 KiB grows it instead of stalling.
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // one line fills the buffer
  for (;;) {
    ssize_t n = read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
    } else if (errno == EINTR) {
      continue;
    } else {
      failed_ = true;
    }
    return false;
  }
}

bool KeyLineScanner::Next() {
  for (;;) {
    char *b = buf_.data() + begin_;
    const size_t n = end_ - begin_;
    if (n == 0) {
      // A false Fill without failed_ means end of file was just reached; the next pass then
      // returns false through eof_.
      if (eof_ || (!Fill() && failed_)) return false;
      continue;
    }
    if (keylen_ == 0) {
      // Every line is a candidate.
      char *stop = static_cast<char *>(memchr(b, '\n', n));
      if (stop == nullptr && !eof_) {
        if (!Fill() && failed_) return false;
        continue;
      }
      const size_t after = stop != nullptr ? static_cast<size_t>(stop + 1 - buf_.data()) : end_;
      line_ = b;
      len_ = after - begin_;
      begin_ = after;
      return true;
    }
    char *hit = n >= keylen_ ? static_cast<char *>(memmem(b, n, key_, keylen_)) : nullptr;
    if (hit == nullptr) {
      if (eof_) {
        begin_ = end_;
        return false;
      }
      // Complete lines without the key are done with; the unfinished last
      // one may hold the key's beginning.
      if (char *nl = static_cast<char *>(memrchr(b, '\n', n))) begin_ += static_cast<size_t>(nl + 1 - b);
      if (!Fill() && failed_) return false;
      continue;
    }
    // The line around a hit runs from the newline before it to the newline after it, so key "ab"
    // in lines "x" and "zab" yields the whole "zab" line.
    char *start = static_cast<char *>(memrchr(b, '\n', static_cast<size_t>(hit - b)));
    start = start != nullptr ? start + 1 : b;
    char *stop = static_cast<char *>(memchr(hit, '\n', static_cast<size_t>(buf_.data() + end_ - hit)));
    if (stop == nullptr && !eof_) {
      // An unfinished hit line is kept from its start so the refill completes it before it is
      // returned.
      begin_ = static_cast<size_t>(start - buf_.data());
      if (!Fill() && failed_) return false;
      continue;
    }
    const size_t after = stop != nullptr ? static_cast<size_t>(stop + 1 - buf_.data()) : end_;
    line_ = start;
    len_ = static_cast<size_t>(buf_.data() + after - start);
    begin_ = after;
    return true;
  }
}

bool ParseKeyLine(const char *line, size_t len, KeyLine &out) {
  static const ByteSet kBlanks(VLIBC_STR_TRIM_SET);
  // The text ends at the first NUL within len, as a C-string reader would see it.
  const char *end = static_cast<const char *>(std::memchr(line, '\0', len));
  if (end == nullptr) end = line + len;
  if (end > line && (line[0] == ';' || line[0] == '#')) return false;
  const char *p = line;
  while (p < end && *p == '=') ++p;
  if (p == end) return false;
  const char *ke = static_cast<const char *>(std::memchr(p, '=', static_cast<size_t>(end - p)));
  if (ke == nullptr) ke = end;
  out.key = p;
  out.key_end = ke;
  TrimSpan(out.key, out.key_end, kBlanks, true);
  out.value = out.value_end = nullptr;
  if (ke < end) {
    const char *vb = ke + 1, *ve = end;
    // The line's only "\n" is its last byte.
    if (ve > vb && ve[-1] == '\n') --ve;
    if (ve > vb) {
      TrimSpan(vb, ve, kBlanks, true);
      out.value = vb;
      out.value_end = ve;
    }
  }
  return true;
}

bool LineDefinesKey(const char *line, size_t len, const char *key, size_t keylen, KeyLine &kl) {
  // The trimmed key is a run of the line's own bytes.
  if (memmem(line, len, key, keylen) == nullptr) return false;
  // The parsed key must then equal key in length and bytes, so "name" does not match a line
  // defining "username".
  return ParseKeyLine(line, len, kl) && static_cast<size_t>(kl.key_end - kl.key) == keylen &&
         std::memcmp(kl.key, key, keylen) == 0;
}

void FormatPair(const char *fmt, const char *key, const char *value, std::string &out) {
  if (fmt == nullptr) fmt = "%s=%s\n";
  out.clear();
  int used = 0;
  for (const char *p = fmt; *p != '\0'; p++) {
    // A third "%s" falls to the last branch, so "%s %s %s" gives key, value and a literal "%s".
    if (p[0] == '%' && p[1] == 's' && used < 2) {
      out += used++ == 0 ? key : value;
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      p++;
    } else {
      out += *p;
    }
  }
}

// Zero bytes succeed without calling fwrite.
bool WriteAll(FILE *f, const void *data, size_t len) { return len == 0 || std::fwrite(data, 1, len, f) == len; }

}  // namespace vlibc
