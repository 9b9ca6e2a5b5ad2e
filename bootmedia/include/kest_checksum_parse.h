// Parsing of checksum.kest lines and of its trailer; shared by the verifier
// and its fuzz target, and by the readers of checksum files of the boot
// media and staging layers: the one parser of the format. C++, not
// installed.
#ifndef KEST_CHECKSUM_PARSE_H
#define KEST_CHECKSUM_PARSE_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kestck {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits a line into fields separated by runs of spaces and tabs; leading
// blanks are skipped and a newline ends the line.
inline std::vector<std::string> Fields(const char *line) {
  std::vector<std::string> out;
  const char *p = line;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0' || *p == '\n') break;
    const char *s = p;
    while (*p && !IsBlank(*p) && *p != '\n') ++p;
    out.emplace_back(s, p - s);
  }
  return out;
}

// A decimal field as a number; false for anything else (signs allowed, as
// strtoll takes them).
inline bool Number(const std::string &s, int64_t *v) {
  if (s.empty() || s.size() > 19) return false;
  errno = 0;
  char *end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *v = n;
  return true;
}

// One checksum line: crc, size text, name, offset field, sample sum.
struct Line {
  std::string crc, sizeText, name;
  int64_t size = 0, offset = 0, sum = 0;
};

// false for a line that ends before its fifth field, a field longer than its
// limit (15; the name 255) or a number field that is not a number.
inline bool ParseLine(const char *text, Line *out) {
  std::vector<std::string> f = Fields(text);
  if (f.size() < 5) return false;
  if (f[0].size() > 15 || f[1].size() > 15 || f[2].size() > 255 || f[3].size() > 15 || f[4].size() > 15) return false;
  if (!Number(f[1], &out->size) || !Number(f[3], &out->offset) || !Number(f[4], &out->sum)) return false;
  out->crc = f[0];
  out->sizeText = f[1];
  out->name = f[2];
  return true;
}

// The trailer "#[blanks]Kestcksum SIZE OFFSETS SUMS": true with the three
// totals when the tag and all three numbers are there.
inline bool ParseTrailer(const char *text, int64_t totals[3]) {
  if (text[0] != '#') return false;
  const char *p = text + 1;
  while (IsBlank(*p)) ++p;
  std::vector<std::string> f = Fields(p);
  if (f.size() < 4 || f[0] != "Kestcksum") return false;
  return Number(f[1], &totals[0]) && Number(f[2], &totals[1]) && Number(f[3], &totals[2]);
}

}  // namespace kestck

#endif
