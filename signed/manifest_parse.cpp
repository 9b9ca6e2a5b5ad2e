// Reads and writes the patch manifest's text form. UPDTManifestParse checks the header line and
// the final line end, then parses each following line with ParseLine. It requires paths in
// strictly ascending byte order, which also rejects duplicates, and refuses entries named like the
// manifest or its signature. ParseLine splits a line at its first four blanks and checks each
// field with Number, Hex and PathOk. For an entry that meets those rules, UPDTManifestLine writes
// a line that parses back to an equal entry.
#define KEST_UNIT "manifest_parse"  // log unit: starts every log line of this file
#include "updt_signed.h"

#include <cstdio>
#include <cstring>

// Compares every field, the hash byte by byte.
bool UpdtManifestEntry::operator==(const UpdtManifestEntry &o) const {
  return type == o.type && mode == o.mode && size == o.size && std::memcmp(hash, o.hash, sizeof(hash)) == 0 &&
         path == o.path;
}

namespace {

// Lowercase only: 'A' gives -1, so hashes with uppercase digits are refused.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A decimal or octal field of digits only (no sign, no blank), below limit.
bool Number(const std::string &s, int base, uint64_t limit, uint64_t *out) {
  // More than 20 characters is refused before any digit is read.
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = c - '0';
    if (d < 0 || d >= base) return false;
    // Refuses when v * base + d would exceed limit. For mode (limit 0777 = 511, base 8), "1000"
    // reaches v = 64, and 64 > (511 - 0) / 8 = 63 stops it.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// A relative path: components neither empty, "." nor "..", no control
// characters.
bool PathOk(const std::string &p) {
  // At most 4095 bytes in all and 255 per component.
  if (p.empty() || p.size() > 4095) return false;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    // A leading slash, trailing slash or "//" yields an empty component, so absolute paths and
    // such forms are refused.
    std::string c = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (c.empty() || c == "." || c == ".." || c.size() > 255) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Rejects bytes below 0x20, including newline and tab, and DEL.
  for (unsigned char ch : p)
    if (ch < 0x20 || ch == 0x7f) return false;
  return true;
}

bool ParseLine(const std::string &line, UpdtManifestEntry *e) {
  // TYPE MODE SIZE HASH PATH: four single blanks, the path is the rest.
  size_t f[4];
  size_t at = 0;
  // Finds only the first four blanks, so the path may contain blanks. Two blanks in a row leave an
  // empty field, which Number rejects.
  for (size_t &x : f) {
    x = line.find(' ', at);
    if (x == std::string::npos) return false;
    at = x + 1;
  }
  std::string type = line.substr(0, f[0]);
  std::string mode = line.substr(f[0] + 1, f[1] - f[0] - 1);
  std::string size = line.substr(f[1] + 1, f[2] - f[1] - 1);
  std::string hash = line.substr(f[2] + 1, f[3] - f[2] - 1);
  e->path = line.substr(f[3] + 1);
  uint64_t m = 0, s = 0;
  // Exactly four octal digits up to 0777: "0755" passes, "755" and "1000" fail.
  if (type.size() != 1 || !Number(mode, 8, 0777, &m) || mode.size() != 4) return false;
  // Decimal below UINT64_MAX / 2, with no leading zero except "0" itself.
  if (!Number(size, 10, UINT64_MAX / 2, &s) || (size.size() > 1 && size[0] == '0')) return false;
  e->type = type[0];
  e->mode = static_cast<unsigned>(m);
  e->size = s;
  // Zeroed, so folder entries compare equal on their hash.
  std::memset(e->hash, 0, sizeof(e->hash));
  if (e->type == 'd') {
    // Folders need size 0 and "-" as the hash field.
    if (s != 0 || hash != "-") return false;
  } else if (e->type == 'f') {
    if (hash.size() != 64) return false;
    for (size_t i = 0; i < 32; ++i) {
      int hi = Hex(hash[2 * i]), lo = Hex(hash[2 * i + 1]);
      if (hi < 0 || lo < 0) return false;
      // Two hex digits per byte: "a5" gives 10 * 16 + 5 = 165.
      e->hash[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
  } else {
    return false;
  }
  return PathOk(e->path);
}

}  // namespace

bool UPDTManifestParse(const std::string &text, std::vector<UpdtManifestEntry> *entries, std::string *why) {
  // Cleared first; on failure, entries may hold the lines parsed before the bad one.
  entries->clear();
  const std::string header = std::string(UPDT_MANIFEST_HEADER) + "\n";
  if (text.compare(0, header.size(), header) != 0) {
    *why = "the manifest does not start with its header";
    return false;
  }
  // The header check has passed, so text is not empty here.
  if (text.back() != '\n') {
    *why = "the manifest does not end with a line end";
    return false;
  }
  size_t at = header.size();
  size_t lineNo = 1;
  // Because text ends with a line end, find always finds a newline and nl is never npos.
  while (at < text.size()) {
    ++lineNo;
    size_t nl = text.find('\n', at);
    UpdtManifestEntry e;
    if (!ParseLine(text.substr(at, nl - at), &e)) {
      *why = "manifest line " + std::to_string(lineNo) + " is malformed";
      return false;
    }
    // std::string ordering compares bytes as unsigned char; a prefix sorts first, so "a" comes
    // before "a/b", and "a/b" before "a0" because '/' is below '0'.
    if (!entries->empty() && !(entries->back().path < e.path)) {
      *why = "manifest line " + std::to_string(lineNo) + " is out of order or repeated";
      return false;
    }
    // Only whole paths are compared, so "sub/manifest.kest" is allowed.
    if (e.path == UPDT_MANIFEST_NAME || e.path == UPDT_MANIFEST_SIG_NAME) {
      *why = "the manifest lists itself";
      return false;
    }
    entries->push_back(std::move(e));
    at = nl + 1;
  }
  return true;
}

std::string UPDTManifestLine(const UpdtManifestEntry &e) {
  char head[64];
  // The type, four mode digits, up to 20 size digits and three blanks fit the 64 bytes.
  std::snprintf(head, sizeof(head), "%c %04o %llu ", e.type, e.mode, static_cast<unsigned long long>(e.size));
  // Folders keep "-" as the hash field.
  std::string hash = "-";
  if (e.type == 'f') {
    hash.clear();
    static const char kDigits[] = "0123456789abcdef";
    for (uint8_t b : e.hash) {
      hash += kDigits[b >> 4];
      hash += kDigits[b & 15];
    }
  }
  return head + hash + " " + e.path + "\n";
}
