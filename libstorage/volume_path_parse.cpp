#define KEST_UNIT "volume_path_parse"
// Kind and number of a volume mount point.
#include <keststorage.h>

#include <kestcore/unit.hpp>

#include <cctype>
#include <cstring>

namespace {

struct Prefix {
  const char *text;
  int type;
  bool digitsOnly;  // the rest up to the next slash must be digits
};

// Longer prefixes before /volume, which starts all of them.
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VOL_LOC_EUNIT, true},
    {"/volumeUSB", VOL_LOC_USB, false},
    {"/volumeSATA", VOL_LOC_ESATA, false},
    {"/volumeGluster", VOL_LOC_GLUSTER, false},
    {"/volume", VOL_LOC_INTERNAL, true},
};

}  // namespace

extern "C" int KESTVolumePathParse(const char *path, int *volNum, int *volType) {
  if (path == nullptr || volNum == nullptr || volType == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  const Prefix *found = nullptr;
  for (const Prefix &p : kPrefixes) {
    if (std::strncmp(path, p.text, std::strlen(p.text)) == 0) {
      found = &p;
      break;
    }
  }
  if (found == nullptr) {
    VLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
    return 0;
  }
  const char *rest = path + std::strlen(found->text);
  if (found->digitsOnly) {
    for (const char *c = rest; *c != '\0' && *c != '/'; ++c) {
      if (!std::isdigit(static_cast<unsigned char>(*c))) {
        VLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", path);
        return 0;
      }
    }
  }
  // The leading digits, saturating instead of overflowing on absurd input.
  long long n = 0;
  for (const char *c = rest; std::isdigit(static_cast<unsigned char>(*c)); ++c) {
    n = n * 10 + (*c - '0');
    if (n > 0x7fffffff) n = 0x7fffffff;
  }
  *volNum = static_cast<int>(n);
  *volType = found->type;
  return 1;
}
