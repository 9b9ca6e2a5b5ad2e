// Fuzz target for single-key lookup: the input is split at its first newline into a key of at most
// 64 bytes with no NUL and a body, which is written to the scratch file. For each line of the
// body, the fast prefilter vlibc::LineDefinesKey must give the same answer as
// VLIBCFileLineKeyMatch. VLIBCFileGetKeyValue is then checked against Reference for both flag
// values, for the size query, the copy and a buffer one byte short. The section, line and match
// readers at the end are only run, so that a crash in them is caught.
#define KEST_UNIT "fuzz_kv_lookup"  // log unit of the core helpers this target includes
// Key lookup and line parsing: input = key line, then the file's content.
#include <kestcore.h>

#include "file_internal.h"
#include "fuzz_kv_common.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The lookup done the plain way, line by line, as the reference for the
// block scanner of VLIBCFileGetKeyValue.
int Reference(const unsigned char *body, size_t len, const std::string &key, int flags, std::string &value) {
  // need is the size a buffer needs, trimmed value plus its NUL, and 0 when no line defines the
  // key.
  int need = 0;
  size_t start = 0;
  while (start < len) {
    const unsigned char *e = static_cast<const unsigned char *>(std::memchr(body + start, '\n', len - start));
    size_t end = e ? static_cast<size_t>(e - body) + 1 : len;
    std::string line(reinterpret_cast<const char *>(body + start), end - start);
    start = end;
    // The key match gets its own writable copy, so line stays intact for the split below.
    std::string copy = line;
    if (VLIBCFileLineKeyMatch(&copy[0], key.c_str()) != 1) continue;
    char *rest = &line[0];
    VLIBCStrSepNonEmpty(&rest, "=");
    char *v = VLIBCStrSepNonEmpty(&rest, "\n");
    // A matching line with no value ends the scan, and need keeps what an earlier line gave, 0 if
    // none.
    if (v == nullptr) break;
    need = VLIBCStrTrimSpace(v, nullptr) + 1;
    value = v;
    // With bit 1 clear the first matching line decides; with it set the scan goes on so that the
    // last one does.
    if ((flags & 1) == 0) break;
  }
  return need;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  const unsigned char *nl = static_cast<const unsigned char *>(std::memchr(data, '\n', size));
  if (nl == nullptr || nl - data > 64) return 0;
  std::string key(reinterpret_cast<const char *>(data), static_cast<size_t>(nl - data));
  // A NUL inside the key would cut it short in c_str, and the two sides could then see different
  // keys.
  if (key.find('\0') != std::string::npos) return 0;
  const unsigned char *body = nl + 1;
  size_t len = size - static_cast<size_t>(body - data);
  fuzzkv::WriteScratch(body, len);
  const char *path = fuzzkv::ScratchPath().c_str();

  // The line prefilter never disagrees with the full key match.
  vlibc::LineCopy scratch;
  size_t start = 0;
  while (start < len) {
    const unsigned char *e = static_cast<const unsigned char *>(std::memchr(body + start, '\n', len - start));
    size_t end = e ? static_cast<size_t>(e - body) + 1 : len;
    const char *line = reinterpret_cast<const char *>(body + start);
    std::string copy(line, end - start);
    // line points into the raw body and has no NUL at its end, so its length is passed separately.
    bool fast = vlibc::LineDefinesKey(line, end - start, key.c_str(), key.size(), scratch);
    if (fast != (VLIBCFileLineKeyMatch(&copy[0], key.c_str()) == 1)) __builtin_trap();
    // The result is not checked; the call is made so that a crash in it is caught.
    VLIBCFileIsSectionLine(line, static_cast<int>(end - start));
    start = end;
  }

  for (int flags = 0; flags < 2; flags++) {
    // A null buffer of size 0 asks only for the needed size.
    int need = VLIBCFileGetKeyValue(path, key.c_str(), nullptr, 0, flags);
    std::string ref_value;
    if (need < 0 || need != Reference(body, len, key, flags, ref_value)) __builtin_trap();
    // The extra byte and the 'X' filling make a missing NUL show up as a mismatch with the
    // reference value.
    std::vector<char> buf(static_cast<size_t>(need) + 1, 'X');
    int got = VLIBCFileGetKeyValue(path, key.c_str(), buf.data(), need, flags);
    if (need > 0 && (got != need || ref_value != buf.data())) __builtin_trap();
    if (need > 1) {
      std::vector<char> small(static_cast<size_t>(need - 1));
      // A buffer one byte too small must be refused with -1.
      if (VLIBCFileGetKeyValue(path, key.c_str(), small.data(), need - 1, flags) != -1) __builtin_trap();
    }
  }
  VLIBCFileCheckKeyValue(path, key.c_str(), "yes", 0);

  VLIBCSzList *l = VLIBCSzListAlloc(512);
  VLIBCFileEnumSection(path, &l);
  VLIBCSzHash *h = VLIBCSzHashAlloc(512);
  // Up to four sections are read into the same hash; only a crash is being looked for.
  for (int i = 0; i < l->count && i < 4; i++) VLIBCFileGetSection(path, VLIBCSzListGet(l, i), &h);
  // The list is cleared so it can be reused for the line read, which must succeed on any content.
  VLIBCSzListClear(l);
  if (VLIBCFileReadLines(path, &l) != 0) __builtin_trap();
  for (int i = 0; i < l->count && i < 16; i++) {
    VLIBCFileLineMatch(VLIBCSzListGet(l, i), key.c_str(), VLIBC_MATCH_SUFFIX);
    VLIBCFileLineMatch(VLIBCSzListGet(l, i), key.c_str(), VLIBC_MATCH_CASELESS | VLIBC_MATCH_PREFIX);
  }
  VLIBCSzHashFree(h);
  VLIBCSzListFree(l);
  return 0;
}
