#define KEST_UNIT "updater"
// The fields of a partition's row as the partition table tool prints it.
#include "updt_checks.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Next field of line at pos: a run of characters other than space and tab.
// False when the line ends before a field starts.
bool NextField(const char *line, size_t &pos, size_t &begin, size_t &len) {
  while (line[pos] == ' ' || line[pos] == '\t') ++pos;
  if (line[pos] == '\0') return false;
  begin = pos;
  while (line[pos] != '\0' && line[pos] != ' ' && line[pos] != '\t') ++pos;
  len = pos - begin;
  return true;
}

// A whole field as a number in base; false for anything else or overflow.
template <typename T>
bool FieldNumber(const char *line, size_t begin, size_t len, int base, T (*conv)(const char *, char **, int),
                 T *out) {
  char text[64];
  if (len == 0 || len >= sizeof(text)) return false;
  std::memcpy(text, line + begin, len);
  text[len] = '\0';
  // Digits only: strtoull would also take leading white space and a sign.
  if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(text[0]))
                 : !std::isdigit(static_cast<unsigned char>(text[0])))
    return false;
  char *end = nullptr;
  errno = 0;
  T v = conv(text, &end, base);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

}  // namespace

int64_t PartitionRowParse(const char *line, uint64_t *start, uint64_t *type) {
  // device, start, end, sectors, type, and a blank after the type.
  size_t pos = 0, begin[5] = {}, len[5] = {};
  for (int f = 0; f < 5; ++f) {
    if (!NextField(line, pos, begin[f], len[f])) return -1;
  }
  if (line[pos] != ' ' && line[pos] != '\t') return -1;
  unsigned long long first = 0, id = 0;
  long long sectors = 0;
  if (!FieldNumber<unsigned long long>(line, begin[1], len[1], 10, std::strtoull, &first) ||
      !FieldNumber<long long>(line, begin[3], len[3], 10, std::strtoll, &sectors) ||
      !FieldNumber<unsigned long long>(line, begin[4], len[4], 16, std::strtoull, &id))
    return -1;
  if (start != nullptr) *start = first;
  if (type != nullptr) *type = id;
  return sectors;
}
