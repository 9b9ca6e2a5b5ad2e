// Trimming and splitting checked against straightforward std::string models.
#include "fuzz_check.h"

#include <kestcore.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Strips the characters of set from both ends and gives "" when every character is in set. With
// quotes it then drops one enclosing pair of double quotes, and only when at least two characters
// remain: " \"ab\" " becomes ab, while a lone "\"" stays as it is.
std::string TrimModel(const std::string &s, const std::string &set, bool quotes) {
  size_t b = s.find_first_not_of(set);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(set) + 1;
  std::string r = s.substr(b, e - b);
  if (quotes && r.size() > 1 && r.front() == '"' && r.back() == '"') r = r.substr(1, r.size() - 2);
  return r;
}

// Each delimiter closes the current field. With "," as the delimiter, "a,,b" gives a, "", b when
// keep_empty is set and a, b when it is not. An empty text gives one empty field with keep_empty
// and no field without it.
std::vector<std::string> SplitModel(const std::string &s, const std::string &delims, bool keep_empty) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (delims.find(c) != std::string::npos) {
      if (keep_empty || !cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (keep_empty || !cur.empty()) out.push_back(cur);
  return out;
}

std::vector<std::string> Items(const VLIBCSzList *l) {
  std::vector<std::string> v;
  for (int i = 0; i < l->count; ++i) v.push_back(l->items[i]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string set = in.ConsumeRandomLengthString(4);
  set = set.c_str();  // up to a NUL, as the C side sees it
  std::string text = in.ConsumeRemainingBytesAsString();
  // Cut at the first NUL like set, so the models and the C functions see the same string.
  text = text.c_str();

  {
    std::string buf = text;
    // Trims in place, and the model expects the enclosing quotes to be removed as well.
    int n = VLIBCStrTrimSpace(&buf[0], nullptr);
    std::string want = TrimModel(text, " \t\n\r", true);
    CHECK(n == (int)want.size() && want == buf.c_str());
  }
  {
    std::string buf = text;
    std::vector<char> out(text.size() + 1);
    // An empty set is passed as nullptr, which the model reads as the blank set. out holds the
    // whole text plus its NUL, and buf == text checks that the source is left unchanged.
    int n = VLIBCStrTrim(&buf[0], out.data(), set.empty() ? nullptr : set.c_str());
    std::string want = TrimModel(text, set.empty() ? std::string(" \t\n\r") : set, false);
    CHECK(n == (int)want.size() && want == out.data() && buf == text);
  }
  if (!set.empty()) {
    VLIBCSzList *tok = VLIBCSzListAlloc(0), *sep = VLIBCSzListAlloc(0);
    auto want_tok = SplitModel(text, set, false), want_sep = SplitModel(text, set, true);
    CHECK(VLIBCStrTok(text.c_str(), set.c_str(), &tok) == (int)want_tok.size());
    CHECK(VLIBCStrSep(text.c_str(), set.c_str(), &sep) == (int)want_sep.size());
    CHECK(Items(tok) == want_tok);
    CHECK(Items(sep) == want_sep);
    // Every item pointer must differ from the list's empty member, even for the empty fields that
    // keep_empty produces.
    for (int i = 0; i < sep->count; ++i) CHECK(sep->items[i] != sep->empty);
    std::string buf = text;
    // VLIBCStrSepNonEmpty advances p through the copy buf. After the last token it must leave p
    // null.
    char *p = &buf[0];
    std::vector<std::string> got;
    while (char *t = VLIBCStrSepNonEmpty(&p, set.c_str())) got.push_back(t);
    CHECK(got == want_tok && p == nullptr);
    VLIBCSzListFree(tok);
    VLIBCSzListFree(sep);
  }
  {
    VLIBCSzList *l = VLIBCSzListAlloc(0);
    int r = VLIBCStrSepPair(text.c_str(), &l);
    size_t eq = text.find('=');
    // The key is the trimmed text before the first '='. With no '=' or an empty key, the call must
    // return -1 and push nothing.
    std::string key = eq == std::string::npos ? "" : TrimModel(text.substr(0, eq), " \t\n\r", true);
    if (eq == std::string::npos || key.empty()) {
      CHECK(r == -1 && l->count == 0);
    } else {
      CHECK(r == 0 && l->count == 2);
      CHECK(key == l->items[0]);
      // The value is everything after the first '=', so "a=b=c" gives the value b=c.
      CHECK(TrimModel(text.substr(eq + 1), " \t\n\r", true) == l->items[1]);
    }
    VLIBCSzListFree(l);
  }
  return 0;
}
