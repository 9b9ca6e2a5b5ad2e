// Builds a bounded, always terminated text with at most one argument put in, and checks that a
// language code is a non-empty run of ASCII letters, digits, underscores and hyphens.
#define KEST_UNIT "updater_util"
// Patch texts with one argument, and language codes: helpers of the full
// check that depend on nothing else.
#include "updt_fullcheck.h"

#include <cstring>

size_t UPDTTextFormat(char *buf, size_t size, const char *text, const char *arg) {
  if (!buf || size == 0) return 0;
  if (!text) text = "";
  if (!arg) arg = "";
  size_t len = 0;
  auto put = [&](const char *s, size_t n) {
    // len never goes past size - 1, so room cannot wrap around and buf[len] is always free for the
    // terminator; overlong input is cut, never rejected.
    size_t room = size - 1 - len;
    if (n > room) n = room;
    std::memcpy(buf + len, s, n);
    len += n;
  };
  // Only the first %s is replaced; a later one and any other % sequence are copied as they stand.
  // Example: size 8, text "Update to %s", arg "7.2" keeps "Update " (7 of 10 bytes), leaves no
  // room for the argument and returns 7.
  const char *at = std::strstr(text, "%s");
  if (at) {
    put(text, static_cast<size_t>(at - text));
    put(arg, std::strlen(arg));
    put(at + 2, std::strlen(at + 2));
  } else {
    put(text, std::strlen(text));
  }
  buf[len] = '\0';
  return len;
}

bool UPDTLangCodeValid(const char *code) {
  if (!code || !*code) return false;
  for (const char *p = code; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}
