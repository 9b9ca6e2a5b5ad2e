// Rewrites a key-value file from two string hashes: an old line whose key is in rm is dropped, one
// whose key is in set is written anew with set's value through the caller's format, and every
// other line is copied. Keys left in set are then appended. The output goes to a vlibc::AtomicFile
// that replaces the old file, or is created exclusively when there was none, and the number of
// dropped, replaced and appended lines is returned. Each matched key is removed from its hash, so
// a repeated key is acted on once and its later lines are kept.
#define KEST_UNIT "file_set_keys"
#include "file_internal.h"
#include "vlibc_internal.h"

#include <kestcore/file.h>
#include <kestcore/str.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides one line of the old file: dropped (key in rm), replaced (key in
// set) or copied. false after raising the reason.
bool VLIBILineKeyMoveHash2File(const char *line, size_t len, VLIBCSzHash *set, VLIBCSzHash *rm, const char *fmt,
                               FILE *out, vlibc::LineCopy &scratch, std::string &formatted, int &count,
                               bool &ends_in_newline) {
  // The line is trimmed in a copy before the comment test, so a copied original keeps its own
  // spacing.
  char *copy = scratch.Set(line, len);
  VLIBCStrTrim(copy, nullptr, nullptr);
  char *rest = copy;
  char *key = (copy[0] == ';' || copy[0] == '#') ? nullptr : VLIBCStrSepNonEmpty(&rest, "=");
  if (key != nullptr) {
    VLIBCStrTrimSpace(key, nullptr);
    // rm is checked first, so a key in both hashes is dropped rather than replaced.
    if (rm != nullptr && VLIBCSzHashGetValue(rm, key) != nullptr) {
      if (VLIBCSzHashRemoveKey(rm, key) == nullptr) {
        VLIBC_LOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key);
        return false;
      }
      count++;
      return true;
    }
    if (const char *value = VLIBCSzHashGetValue(set, key)) {
      // With a null format, set holding a=1 and the line "a = 0" write "a=1" and a newline, and
      // count rises by 1.
      vlibc::FormatPair(fmt, key, value, formatted);
      if (!vlibc::WriteAll(out, formatted.data(), formatted.size())) {
        VLIBC_RAISE(VLIBC_ERR_WRITE);
        return false;
      }
      // An empty format writes nothing, so the flag keeps the previous line's state.
      if (!formatted.empty()) ends_in_newline = formatted.back() == '\n';
      if (VLIBCSzHashRemoveKey(set, key) == nullptr) {
        VLIBC_LOG(LOG_ERR, "VLIBCSzHashRemoveKey() szKey=%s", key);
        return false;
      }
      count++;
      return true;
    }
  }
  if (!vlibc::WriteAll(out, line, len)) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return false;
  }
  // LineReader lines are never empty, so len-1 is in range.
  ends_in_newline = line[len - 1] == '\n';
  return true;
}

int SetKeys(const char *path, VLIBCSzHash *set, VLIBCSzHash *rm, const char *fmt) {
  if (path == nullptr || set == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  // A link at path is followed to the file it names, which is replaced in
  // its own folder; the link stays.
  const std::string target = vlibc::ReplacedPath(path);
  path = target.c_str();
  vlibc::UniqueFile in = vlibc::OpenReplaced(path);
  struct stat st = {};
  if (in) {
    if (!vlibc::StatReplaced(in.get(), st, VLIBC_HERE)) return -1;
  } else if (errno != ENOENT) {
    // A file that exists but cannot be read must not be replaced by one
    // holding only the new keys.
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  } else {
    // With no old file, the new one gets the caller's real uid and gid and mode 0644.
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_mode = 0644;
  }
  vlibc::AtomicFile out;
  // The temporary file starts at 0600; Finish is later handed the owner and mode held in st.
  if (!out.Open(path, 0600)) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return -1;
  }
  int count = 0;
  std::string formatted;
  bool ends_in_newline = true;
  if (in) {
    vlibc::LineReader lines(in.get());
    vlibc::LineCopy scratch;
    while (lines.Next()) {
      if (!VLIBILineKeyMoveHash2File(lines.data(), lines.size(), set, rm, fmt, out.out(), scratch, formatted, count,
                                     ends_in_newline)) {
        VLIBC_LOG(LOG_ERR, "VLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", lines.data(),
                  fmt != nullptr ? fmt : "(null)");
        return -1;
      }
    }
    if (lines.Failed()) {
      VLIBC_RAISE(VLIBC_ERR_WRITE);
      return -1;
    }
  }
  if (set->count > 0) {
    // The keys are copied into a list first because each is removed from set as it is written.
    vlibc::OwnedList keys(VLIBCSzListAlloc(1024));
    if (!keys) {
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      return -1;
    }
    if (VLIBCSzHashEnumKey(set, keys.addr()) < 0) {
      VLIBC_LOG(LOG_ERR, "VLIBCSzHashEnumKey() failed!");
      return -1;
    }
    for (int i = 0; i < keys->count; i++) {
      const char *key = VLIBCSzListGet(keys.get(), i);
      if (key == nullptr || key[0] == '\0') continue;
      // Glued to an unterminated last line, the new key would be lost and
      // the old value changed.
      if (!ends_in_newline) {
        if (std::fputc('\n', out.out()) == EOF) {
          VLIBC_RAISE(VLIBC_ERR_WRITE);
          return -1;
        }
        ends_in_newline = true;
      }
      vlibc::FormatPair(fmt, key, VLIBCSzHashGetValue(set, key), formatted);
      if (!vlibc::WriteAll(out.out(), formatted.data(), formatted.size())) {
        VLIBC_RAISE(VLIBC_ERR_WRITE);
        return -1;
      }
      VLIBCSzHashRemoveKey(set, key);
      count++;
    }
  }
  if (!out.Finish(st.st_uid, st.st_gid, st.st_mode)) {
    VLIBC_RAISE(VLIBC_ERR_WRITE);
    return -1;
  }
  // With no old file, CreateExclusive links the result in only if nothing has appeared at the path
  // meanwhile.
  if (!(in ? out.Replace() : out.CreateExclusive())) {
    VLIBC_LOG(LOG_ERR, "file set keys rename fail %d [%m]", errno);
    VLIBC_RAISE(VLIBC_ERR_RENAME);
    return -1;
  }
  return count;
}

}  // namespace

extern "C" VLIBC_API int VLIBCFileSetKeys(const char *path, VLIBCSzHash *set, VLIBCSzHash *rm, const char *fmt) {
  return vlibc::Guarded(VLIBC_HERE, VLIBC_ERR_WRITE, [&] { return SetKeys(path, set, rm, fmt); });
}
