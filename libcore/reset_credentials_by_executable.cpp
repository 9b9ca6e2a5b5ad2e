// Switches the process to the owner of a file. It stats the path (following links or not), looks
// up the owner's passwd entry, loads that user's supplementary groups, then changes group and user
// ids. Each failure is logged to the auth facility and gives false, and any exception also gives
// false.
#define KEST_UNIT "reset_credentials_by_executable"
#include "vlibc_internal.h"

#include <kestcore/proc.h>
#include <kestcore/unique_malloc.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>

namespace {

const char *ErrText(int err, char *buf, size_t size) { return strerror_r(err, buf, size); }

// The group is set before the user, since after the user id is dropped a group change is usually
// no longer permitted. When the file's group id is 1, only the effective ids change, each only if
// it differs, so the real and saved ids stay; otherwise real, effective and saved ids are all set.
bool Switch(const struct stat &st, const struct passwd &pw) {
  if (st.st_gid == 1) {
    if (::getegid() != pw.pw_gid && ::setegid(pw.pw_gid) != 0) return false;
    if (::geteuid() != pw.pw_uid && ::seteuid(pw.pw_uid) != 0) return false;
    return true;
  }
  if (::setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0) return false;
  return ::setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) == 0;
}
}  // namespace

extern "C" VLIBC_API bool ResetCredentialsByExecutable(const char *path, bool follow_links) {
  try {
    char err[256];
    if (path == nullptr) {
      syslog(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
      return false;
    }
    struct stat st {};
    if ((follow_links ? ::stat(path, &st) : ::lstat(path, &st)) != 0) {
      syslog(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", path, ErrText(errno, err, sizeof err));
      return false;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no limit, and a 16384-byte buffer is used then.
    if (size <= 0) size = 16384;
    vlibc::UniqueMalloc<char> buf(static_cast<char *>(std::malloc(static_cast<size_t>(size))));
    if (!buf) {
      syslog(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", size, ErrText(errno, err, sizeof err));
      return false;
    }
    struct passwd pw {};
    struct passwd *found = nullptr;
    int rc = ::getpwuid_r(st.st_uid, &pw, buf.get(), static_cast<size_t>(size), &found);
    if (rc != 0 || found == nullptr) {
      syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
             rc != 0 ? ErrText(rc, err, sizeof err) : "UID not found");
      return false;
    }
    if (::initgroups(pw.pw_name, pw.pw_gid) != 0) {
      syslog(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", pw.pw_name, static_cast<int>(pw.pw_gid),
             ErrText(errno, err, sizeof err));
      return false;
    }
    return Switch(st, pw);
  } catch (...) {
    return false;
  }
}
