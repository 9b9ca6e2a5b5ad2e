// Checks a trusted comment word by word and turns it into patch facts: a decimal build number, the
// platform text and a list of model names.
#define KEST_UNIT "trusted_comment_parse"  // log unit: starts every log line of this file
#include "updt_signed.h"

#include <cstdlib>

// "kestpatch build=N platform=UNIQUE models=M1,M2": the words in this
// order, each once, nothing else.
bool UPDTTrustedCommentParse(const std::string &comment, UpdtPatchFacts *facts) {
  std::vector<std::string> words;
  size_t at = 0;
  // A doubled or trailing space yields an empty word, five in all, so the count check fails.
  while (at <= comment.size()) {
    size_t sp = comment.find(' ', at);
    words.push_back(comment.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  if (words.size() != 4 || words[0] != "kestpatch") return false;
  auto value = [](const std::string &w, const char *key, std::string *out) {
    std::string k = std::string(key) + "=";
    if (w.compare(0, k.size(), k) != 0 || w.size() == k.size()) return false;
    *out = w.substr(k.size());
    return true;
  };
  std::string build, models;
  if (!value(words[1], "build", &build) || !value(words[2], "platform", &facts->platform) ||
      !value(words[3], "models", &models))
    return false;
  // At most nine digits keeps build below 1,000,000,000, so strtol cannot overflow even a 32-bit
  // long.
  if (build.size() > 9 || build.find_first_not_of("0123456789") != std::string::npos) return false;
  facts->build = std::strtol(build.c_str(), nullptr, 10);
  facts->models.clear();
  size_t m = 0;
  while (true) {
    size_t comma = models.find(',', m);
    std::string one = models.substr(m, comma == std::string::npos ? std::string::npos : comma - m);
    // "models=A,,B" or "models=A," rejects the comment, with facts already holding the platform
    // and earlier models.
    if (one.empty()) return false;
    facts->models.push_back(one);
    if (comma == std::string::npos) break;
    m = comma + 1;
  }
  return true;
}
