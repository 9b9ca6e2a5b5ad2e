#define KEST_UNIT "fuzz_sfdisk_row"  // log unit of the library helpers this target includes
// The partition row of "sfdisk -l -uS -N<n> /dev/<disk>" as the capacity
// check reads it (one fgets line of at most 255 characters). Checked against
// a model: five fields split at blanks and a blank after the fifth; start
// and sectors plain decimal digits, the type hexadecimal digits with an
// optional "0x"; each fits its type. What parses prints back to a row that
// parses to the same values.
#include "fuzz_check.h"

#include "updt_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool Number(const std::string &f, unsigned base, unsigned long long max, unsigned long long *out) {
  size_t p = 0;
  if (base == 16 && f.size() > 2 && f[0] == '0' && (f[1] == 'x' || f[1] == 'X')) p = 2;
  if (p == f.size() || f.size() >= 64) return false;
  unsigned long long v = 0;
  for (; p < f.size(); ++p) {
    char c = f[p];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    if (v > (max - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

// -1, or the sector count with start and type set.
long long Model(const std::string &line, unsigned long long *start, unsigned long long *type) {
  std::vector<std::string> f;
  size_t p = 0;
  while (f.size() < 5) {
    while (p < line.size() && Blank(line[p])) ++p;
    if (p == line.size()) return -1;
    size_t b = p;
    while (p < line.size() && !Blank(line[p])) ++p;
    f.push_back(line.substr(b, p - b));
  }
  if (p == line.size()) return -1;  // no blank after the type
  unsigned long long sectors = 0;
  if (!Number(f[1], 10, UINT64_MAX, start) || !Number(f[3], 10, INT64_MAX, &sectors) ||
      !Number(f[4], 16, UINT64_MAX, type))
    return -1;
  return static_cast<long long>(sectors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // One line as fgets gives it from the pipe.
  std::string line(reinterpret_cast<const char *>(data), size);
  line = line.substr(0, line.find('\0'));
  line = line.substr(0, 255);
  if (line.find('\n') != std::string::npos) line = line.substr(0, line.find('\n') + 1);

  uint64_t start = 1, type = 2;
  const int64_t got = PartitionRowParse(line.c_str(), &start, &type);
  unsigned long long wantStart = 0, wantType = 0;
  const long long want = Model(line, &wantStart, &wantType);
  CHECK(got == want);
  if (want < 0) {
    CHECK(start == 1 && type == 2);  // untouched
    return 0;
  }
  CHECK(start == wantStart && type == wantType);
  // Printed the way the tool prints a row, it reads back the same.
  char row[256];
  std::snprintf(row, sizeof(row), "/dev/sda1 %llu %llu %lld %llx Linux\n", static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(start), static_cast<long long>(got),
                static_cast<unsigned long long>(type));
  uint64_t s2 = 0, t2 = 0;
  CHECK(PartitionRowParse(row, &s2, &t2) == got && s2 == start && t2 == type);
  return 0;
}
