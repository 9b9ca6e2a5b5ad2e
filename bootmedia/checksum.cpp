#define KEST_UNIT "updater"
// Checksum file checksum.kest: the 4-byte sample and the verifier.
#include "kest_checksum_parse.h"
#include "kest_boot_image.h"
#include "updt_exec.h"
#include <kestcore/unique_fd.hpp>
#include <kestcore/unique_file.hpp>

#include <kestcore/err.h>
#include <kestcore/proc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

int64_t RandomBelow(int64_t n) {
  static std::mt19937_64 gen{std::random_device{}()};
  return static_cast<int64_t>(gen() % static_cast<uint64_t>(n));
}

}  // namespace

extern "C" int KESTChecksumSample(const char *path, int64_t *offset, int64_t *sum, int64_t *size) {
  struct stat st;
  if (!path || !offset || !sum || !size) return VLIBC_ERR_STAT;
  if (::lstat(path, &st) != 0) return VLIBC_ERR_STAT;
  if (S_ISBLK(st.st_mode)) {
    *size = 0, *offset = 117, *sum = 2552;
    return 0;
  }
  if (S_ISCHR(st.st_mode)) {
    *size = 0, *offset = 130, *sum = 1814;
    return 0;
  }
  if (S_ISFIFO(st.st_mode)) {
    *size = 0, *offset = 51, *sum = 1824;
    return 0;
  }
  const int64_t s = st.st_size;
  if (s == 0) {
    *size = 0, *offset = 0, *sum = 2767;
    return 0;
  }
  int64_t off = *offset < 0 ? RandomBelow(s) : *offset - s;
  if (off < 0) return VLIBC_ERR_BAD_OFFSET;
  if (S_ISLNK(st.st_mode)) {
    *size = s, *offset = off, *sum = off;
    return 0;
  }
  int fd = UPDTOpenRegular(path);
  if (fd < 0) return VLIBC_ERR_OPEN;
  if (off + 3 >= s) {
    if (off <= 3)
      off = s < 4 ? 0 : s - 4;
    else
      off -= 4;
  }
  if (::lseek(fd, off, SEEK_SET) == static_cast<off_t>(-1)) {
    ::close(fd);
    return VLIBC_ERR_SEEK;
  }
  unsigned char buf[4] = {0, 0, 0, 0};
  size_t want = s < 4 ? static_cast<size_t>(s) : 4;
  size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < want) return VLIBC_ERR_READ;
  *size = s;
  *offset = off;
  *sum = buf[0] + buf[1] + buf[2] + buf[3];
  return 0;
}

namespace {

// The reference output for one listed file: what cksum -o 3 prints, or the
// fixed forms for FIFOs, devices and links. Kept in memory rather than in a
// scratch file under /tmp.
int ReferenceOutput(const char *path, const struct stat &st, std::string *ref) {
  char line[64];
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    *ref = "0 0\n";
    return 0;
  }
  if (S_ISLNK(st.st_mode)) {
    std::snprintf(line, sizeof(line), "0 %ld\n", static_cast<long>(st.st_size));
    *ref = line;
    return 0;
  }
  // cksum reads the file from a descriptor opened here: a name swapped for a
  // link or a FIFO after the lstat above is neither followed nor waited on.
  vlibc::UniqueFd in(UPDTOpenRegular(path));
  if (!in) return VLIBC_ERR_OPEN;
  const char *argv[] = {"/usr/bin/cksum", "-o", "3", nullptr};
  if (UPDTRunCapture(argv, in.get(), ref, 64 * 1024) != 0) return VLIBC_ERR_SYSCALL;
  return 0;
}

// A listed name is a file of the checksum file's own directory: a path
// leading out of it is never looked at.
bool PlainName(const std::string &name) {
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

int VerifyLine(const char *dir, const char *text, int64_t *sizeTotal, int64_t *offTotal, int64_t *sumTotal) {
  kestck::Line l;
  if (!kestck::ParseLine(text, &l)) return VLIBC_ERR_CHECKSUM;
  const std::string &crc = l.crc, &sizeText = l.sizeText, &name = l.name;
  const int64_t sizeField = l.size, offField = l.offset, sumField = l.sum;
  if (!PlainName(name)) return VLIBC_ERR_CHECKSUM;
  char path[4096];
  if (!UPDTFormat(path, sizeof(path), "%s/%s", dir, name.c_str())) return VLIBC_ERR_STAT;
  struct stat st;
  if (::lstat(path, &st) != 0) return VLIBC_ERR_STAT;
  std::string ref;
  int rc = ReferenceOutput(path, st, &ref);
  if (rc != 0) return rc;
  // Totals of numbers from the file: one that no longer fits is a mismatch.
  if (__builtin_add_overflow(*offTotal, offField, offTotal)) return VLIBC_ERR_CHECKSUM;
  int64_t off = offField, sum = 0, size = 0;
  rc = KESTChecksumSample(path, &off, &sum, &size);
  if (rc != 0) return rc;
  if (sumField != sum || sizeField != size) return VLIBC_ERR_CHECKSUM;
  if (__builtin_add_overflow(*sumTotal, sum, sumTotal)) return VLIBC_ERR_CHECKSUM;
  size_t eol = ref.find('\n');
  std::vector<std::string> rf = kestck::Fields(ref.substr(0, eol).c_str());
  if (rf.size() < 2 || rf[0].size() > 15 || rf[1].size() > 15 || rf[0] != crc || rf[1] != sizeText)
    return VLIBC_ERR_CHECKSUM;
  if (__builtin_add_overflow(*sizeTotal, size, sizeTotal)) return VLIBC_ERR_CHECKSUM;
  return 0;
}

int VerifyTrailer(const char *line, bool verified, int64_t sizeTotal, int64_t offTotal, int64_t sumTotal) {
  int64_t t[3];
  if (!kestck::ParseTrailer(line, t)) return VLIBC_ERR_CHECKSUM;
  if (t[0] != sizeTotal || t[1] != offTotal || t[2] != sumTotal) return VLIBC_ERR_CHECKSUM;
  return verified ? 0 : VLIBC_ERR_CHECKSUM;
}

}  // namespace

extern "C" int KESTChecksumFileVerify(const char *dir) {
  try {
    if (!dir || !*dir) return VLIBC_ERR_NO_DIRECTORY;
    char path[4096];
    if (!UPDTFormat(path, sizeof(path), "%s/%s", dir, KEST_CHECKSUM_FILE)) return VLIBC_ERR_OPEN;
    // Not through a link, and never waiting on a FIFO put in its place.
    int fd = UPDTOpenRegular(path);
    vlibc::UniqueFile f(fd >= 0 ? ::fdopen(fd, "r") : nullptr);
    if (!f) {
      if (fd >= 0) ::close(fd);
      return VLIBC_ERR_OPEN;
    }
    int64_t sizeTotal = 0, offTotal = 0, sumTotal = 0;
    bool verified = false;
    char line[512];
    for (;;) {
      if (!std::fgets(line, sizeof(line), f.get())) return verified ? 0 : VLIBC_ERR_CHECKSUM;
      if (line[0] == '\n' || line[0] == '\0') return VLIBC_ERR_CHECKSUM;
      if (line[0] == '#') return VerifyTrailer(line, verified, sizeTotal, offTotal, sumTotal);
      bool last = std::strchr(line, '\n') == nullptr && std::feof(f.get());
      int rc = VerifyLine(dir, line, &sizeTotal, &offTotal, &sumTotal);
      if (rc != 0) return rc;
      verified = true;
      if (last) return 0;
    }
  } catch (...) {
    return VLIBC_ERR_SYSCALL;
  }
}
