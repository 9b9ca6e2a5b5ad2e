// Single-key writer round trip: input = key line, value line, then content.
#include <kestcore.h>

#include "fuzz_kv_common.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
// Keeps inputs whose value must read back unchanged: no NUL or newline, no leading or trailing
// blank or quote, and a key that is not empty, has no '=', and does not start with '#' or ';'. An
// empty value is allowed.
bool Plain(const std::string &s, bool is_key) {
  if (s.empty()) return !is_key;
  for (unsigned char c : s)
    if (c == '\0' || c == '\n' || (is_key && c == '=')) return false;
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; };
  if (blank(s.front()) || blank(s.back()) || s.front() == '"' || s.back() == '"') return false;
  return !(is_key && (s[0] == '#' || s[0] == ';'));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const char *p = reinterpret_cast<const char *>(data);
  const char *nl1 = static_cast<const char *>(std::memchr(p, '\n', size));
  if (nl1 == nullptr) return 0;
  const char *nl2 = static_cast<const char *>(std::memchr(nl1 + 1, '\n', size - static_cast<size_t>(nl1 + 1 - p)));
  if (nl2 == nullptr) return 0;
  // The key is the first line and the value the second; everything after the second newline is the
  // file's prior content.
  std::string key(p, nl1), value(nl1 + 1, nl2);
  if (!Plain(key, true) || !Plain(value, false)) return 0;
  std::string body(nl2 + 1, p + size);
  fuzzkv::WriteScratch(reinterpret_cast<const unsigned char *>(body.data()), body.size());
  const char *path = fuzzkv::ScratchPath().c_str();

  // Setting must report 1 whatever the file held before.
  if (VLIBCFileSetKeyValue(path, key.c_str(), value.c_str(), nullptr) != 1) __builtin_trap();
  // The buffer is exactly value plus its NUL, so a longer stored value would not fit.
  std::vector<char> buf(value.size() + 1);
  int got = VLIBCFileGetKeyValue(path, key.c_str(), buf.data(), static_cast<int>(buf.size()), 0);
  // An empty value reads as "not found"; anything else reads back as set.
  if (value.empty() ? got != 0 : (got != static_cast<int>(value.size()) + 1 || value != buf.data()))
    __builtin_trap();
  // Exactly one line defines the key now.
  if (VLIBCFileGetKeyValue(path, key.c_str(), buf.data(), static_cast<int>(buf.size()), VLIBC_KEY_LAST) != got)
    __builtin_trap();
  return 0;
}
