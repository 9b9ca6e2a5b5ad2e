// checksum.kest lines and trailer as the verifier parses them: no crash, no
// field holding a separator, and what parses renders back to the same values.
#include "../../bootmedia/include/kest_checksum_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(const char *line) {
  for (const std::string &f : kestck::Fields(line)) {
    if (f.empty() || f.find_first_of(" \t\n") != std::string::npos) std::abort();
  }
  kestck::Line l;
  if (kestck::ParseLine(line, &l)) {
    if (l.crc.size() > 15 || l.sizeText.size() > 15 || l.name.size() > 255) std::abort();
    std::string again = l.crc + " " + l.sizeText + " " + l.name + " " + std::to_string(l.offset) + " " +
                        std::to_string(l.sum) + "\n";
    kestck::Line m;
    if (!kestck::ParseLine(again.c_str(), &m)) std::abort();
    if (m.crc != l.crc || m.name != l.name || m.size != l.size || m.offset != l.offset || m.sum != l.sum)
      std::abort();
  }
  int64_t t[3];
  if (kestck::ParseTrailer(line, t)) {
    std::string again = "#Kestcksum " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " +
                        std::to_string(t[2]) + "\n";
    int64_t u[3];
    if (!kestck::ParseTrailer(again.c_str(), u) || u[0] != t[0] || u[1] != t[1] || u[2] != t[2]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The verifier reads lines of at most 511 characters (fgets with 512).
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (end - pos > 511) end = pos + 511;
    std::string line = text.substr(pos, end - pos);
    Check(line.c_str());
    pos = end;
  }
  return 0;
}
