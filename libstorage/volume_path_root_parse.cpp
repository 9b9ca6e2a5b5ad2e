#define KEST_UNIT "volume_path_root_parse"
// Root of the volume, snapshot or share that holds a path.
#include <keststorage.h>

#include <kestcore/unit.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kShareMax = 4096;

// A cursor over the path that reads the pieces of one form, the way the
// conversions of a scan format would: literals, numbers (leading blanks and a
// sign allowed), and a share name up to the next slash.
class Scan {
 public:
  explicit Scan(const char *p) : p_(p) {}
  bool Lit(const char *lit) {
    size_t n = std::strlen(lit);
    if (std::strncmp(p_, lit, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool Num(int *v) {
    char *end = nullptr;
    errno = 0;
    long x = std::strtol(p_, &end, 10);
    if (end == p_) return false;
    if (x > INT_MAX) x = INT_MAX;
    if (x < INT_MIN) x = INT_MIN;
    *v = static_cast<int>(x);
    p_ = end;
    return true;
  }
  // At least one character; a name that does not fit the buffer is refused.
  bool Share(char (&buf)[kShareMax]) {
    size_t n = std::strcspn(p_, "/");
    if (n == 0 || n >= sizeof(buf)) return false;
    std::memcpy(buf, p_, n);
    buf[n] = '\0';
    p_ += n;
    return true;
  }

 private:
  const char *p_;
};

// Writes the root; a root that would not fit the record names another
// directory, so it is refused rather than cut.
template <typename... Args>
bool Put(VOL_ROOT *root, uint32_t type, const char *fmt, Args... args) {
  char tmp[sizeof(root->szRoot)];
  int n = std::snprintf(tmp, sizeof(tmp), fmt, args...);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(tmp)) return false;
  std::memcpy(root->szRoot, tmp, sizeof(tmp));
  root->location = type;
  return true;
}

bool Parse(const char *path, VOL_ROOT *root) {
  int a = 0, b = 0, c = 0;
  char share[kShareMax];
  {
    Scan s(path);
    if (s.Lit("/volume") && s.Num(&a) && s.Lit(".snap_") && s.Num(&b))
      return Put(root, VOL_LOC_INTERNAL, "%s%d.snap_%d", "/volume", a, b);
  }
  {
    Scan s(path);
    if (s.Lit("/volume") && s.Num(&a)) return Put(root, VOL_LOC_INTERNAL, "%s%d", "/volume", a);
  }
  {
    Scan s(path);
    if (s.Lit("/volumeGluster") && s.Num(&a)) return Put(root, VOL_LOC_GLUSTER, "%s%d", "/volumeGluster", a);
  }
  {
    Scan s(path);
    if (s.Lit("/volumeX") && s.Num(&a)) return Put(root, VOL_LOC_EUNIT, "%s%d", "/volumeX", a);
  }
  {
    Scan s(path);
    if (s.Lit("/volumeUSB") && s.Num(&a) && s.Lit("/usbshare") && s.Num(&b) && s.Lit("-") && s.Num(&c))
      return Put(root, VOL_LOC_USB, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c);
  }
  {
    Scan s(path);
    if (s.Lit("/volumeUSB") && s.Num(&a) && s.Lit("/") && s.Share(share) &&
        std::strncmp(share, "usbshare", 8) == 0)
      return Put(root, VOL_LOC_USB, "%s%d/%s", "/volumeUSB", a, share);
  }
  {
    Scan s(path);
    if (s.Lit("/volumeSATA") && s.Num(&a) && s.Lit("/satashare") && s.Num(&b) && s.Lit("-") && s.Num(&c))
      return Put(root, VOL_LOC_ESATA, "%s%d/%s%d-%d", "/volumeSATA", a, "satashare", b, c);
  }
  {
    Scan s(path);
    if (s.Lit("/volumeSATA") && s.Num(&a) && s.Lit("/") && s.Share(share) && std::strcmp(share, "satashare") == 0)
      return Put(root, VOL_LOC_ESATA, "%s%d/%s", "/volumeSATA", a, "satashare");
  }
  {
    Scan s(path);
    if (s.Lit("/volumeSATA/satashare") && s.Num(&b) && s.Lit("-") && s.Num(&c))
      return Put(root, VOL_LOC_ESATA, "%s/%s%d-%d", "/volumeSATA", "satashare", b, c);
  }
  {
    Scan s(path);
    if (s.Lit("/volumeSATA/satashare")) return Put(root, VOL_LOC_ESATA, "%s/%s", "/volumeSATA", "satashare");
  }
  return false;
}

}  // namespace

extern "C" int KESTVolumePathRootParse(const char *path, VOL_ROOT *root) {
  if (path == nullptr || root == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  return Parse(path, root) ? 0 : -1;
}
