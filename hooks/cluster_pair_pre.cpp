#define KEST_UNIT "updater_hook_pre_lib"
#include "updt_log.h"
#include "updt_exec.h"
#include "updt_hook_clusterpair.h"

#include <kestcore/proc.h>
#include <kestcore/unique_file.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

// The inserted case branch, one line per piece; sed turns each "\n" into a
// line end of the inserted text and each doubled backslash into one.
extern "C" const char kUPDTClusterPairSedProgram[] =
    "/\"STRUCT  \")/ i \"UPDT_PRE\")"
    "\\nlog \"[UPDT_PRE]\""
    "\\n{"
    "\\nwhile [ 1 ]; do"
    "\\nif ([ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]) && [ \"\" != \"$(/bin/crm status|grep standby|grep "
    "\"\\\\<$($HA_PREFIX/sbin/kestha --local-name)\\\\>\")\" ]; then"
    "\\nbreak"
    "\\nfi"
    "\\nsleep 1"
    "\\ndone"
    "\\ncount=0"
    "\\nwhile [ 1 ]; do"
    "\\nif [ -f /tmp/ha/ha_remote_busy ]; then"
    "\\n/bin/rm /tmp/ha/ha_remote_busy"
    "\\nfi"
    "\\nif [ $count -ge 10 ]; then"
    "\\nif [ \"\" != \"$(/bin/crm status|grep Online|grep \"\\\\<$($HA_PREFIX/sbin/kestha --local-name)\\\\>\")\" ]; "
    "then"
    "\\nbreak"
    "\\nfi"
    "\\ncount=0"
    "\\nelse"
    "\\ncount=$(( count + 1 ))"
    "\\nsleep 1"
    "\\nfi"
    "\\ndone"
    "\\n}&"
    "\\n;;";

namespace {

constexpr char kRsync[] = "/usr/bin/rsync";
constexpr char kCrmNode[] = "/bin/crm_node";
constexpr char kSed[] = "/bin/sed";

// What the pair tool prints for option.
vlibc::UniqueFile ToolOutput(const char *option) {
  const char *argv[] = {HA_TOOL, option, nullptr};
  return vlibc::UniqueFile(UPDTRunOutput(argv));
}

int GetC(FILE *f) {
  for (;;) {
    int c = getc(f);
    if (c != EOF || !ferror(f) || errno != EINTR) return c;
    clearerr(f);
  }
}

// Reads one blank-delimited word into buf (size bytes). The word's length,
// or -1 when there is none or it does not fit: a cut name could address
// another node.
int ReadWord(FILE *f, char *buf, size_t size) {
  buf[0] = '\0';
  if (!f) return -1;
  int c;
  while ((c = GetC(f)) != EOF && isspace(c)) {
  }
  size_t n = 0;
  for (; c != EOF && !isspace(c); c = GetC(f)) {
    if (n + 1 >= size) return -1;
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  return n ? static_cast<int>(n) : -1;
}

// Reads one line into buf (size bytes) without its line end. The length, or
// -1 when nothing was read or the line does not fit.
int ReadLine(FILE *f, char *buf, int size) {
  buf[0] = '\0';
  if (!f || !VLIBCFgets(buf, size, f)) return -1;
  size_t n = strlen(buf);
  bool ended = n > 0 && buf[n - 1] == '\n';
  if (!ended && n + 1 >= static_cast<size_t>(size) && GetC(f) != EOF) return -1;
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
  return static_cast<int>(n);
}

// Only root may have been able to change it: owned by root, writable by no
// other user (group root aside).
bool RootOnly(const struct stat &st) {
  return st.st_uid == 0 && (st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0);
}

// The handler is edited in place and shipped to the partner as root: both
// the folder and the file must be root's own, looked at without following a
// link, or another user could have it edit or send any file.
bool HandlerTrusted() {
  char dir[sizeof(HA_HANDLER)];
  snprintf(dir, sizeof(dir), "%s", HA_HANDLER);
  char *slash = strrchr(dir, '/');
  if (slash != nullptr) *slash = '\0';
  struct stat st;
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || !RootOnly(st)) {
    UPDT_LOG("%s is not a folder that only root can change", dir);
    return false;
  }
  // No handler in root's folder: nobody else can put one there either, and
  // sed's failure on it is not looked at.
  if (lstat(HA_HANDLER, &st) != 0 && errno == ENOENT) return true;
  if (lstat(HA_HANDLER, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !RootOnly(st)) {
    UPDT_LOG("%s is not a regular file that only root can change", HA_HANDLER);
    return false;
  }
  return true;
}

bool PackageInstalled() {
  struct stat st;
  return stat(HA_PACKAGE_INFO, &st) == 0;
}

}  // namespace

extern "C" int UPDTHookClusterPairPre(void) {
  if (!ClusterPairIsRunning() || !ClusterPairIsActive() || PackageInstalled()) return 0;

  char status[64];
  {
    vlibc::UniqueFile p = ToolOutput("--status");
    if (ReadWord(p.get(), status, sizeof(status)) < 0) {
      UPDT_LOG("Failed to get HA status");
      return -1;
    }
  }
  if (strcmp(status, "healthy") != 0) {
    UPDT_LOG("HA is not healthy(%s), skip run pre hook", status);
    return 0;
  }

  char remoteName[1024];
  {
    vlibc::UniqueFile p = ToolOutput("--remote-name");
    if (ReadWord(p.get(), remoteName, sizeof(remoteName)) <= 0) {
      UPDT_LOG("Failed to get remote host name");
      return -1;
    }
  }

  char drbdIp[1024];
  vlibc::UniqueFile ipPipe = ToolOutput("--remote-drbdip");
  if (ReadLine(ipPipe.get(), drbdIp, sizeof(drbdIp)) <= 0) {
    UPDT_LOG("Failed to get remote drbd ip");
    return -1;
  }

  if (!HandlerTrusted()) {
    UPDT_LOG("Failed to sed file: %s", HA_HANDLER);
    return -1;
  }
  if (UPDTRunSimple(kSed, "-i", kUPDTClusterPairSedProgram, HA_HANDLER, nullptr) == -1) {
    UPDT_LOG("Failed to sed file: %s", HA_HANDLER);
    return -1;
  }

  // A cut address or name would reach another host: refuse instead.
  char target[1024];
  bool cut = snprintf(target, sizeof(target), "root@%s::kestha_root", drbdIp) >= static_cast<int>(sizeof(target));
  if (cut || UPDTRunl(kRsync, VLIBC_FORK_DEFAULT, "--port=874", "-ltsRcp",
                 "--password-file=/xbe/hzix/xtnsqm/cjr/wyqndowf/qmlck.dg", HA_HANDLER, target,
                 static_cast<char *>(nullptr)) != 0) {
    UPDT_LOG("Failed to sync the updated handle ais file to remote");
    return -1;
  }

  char node[1024];
  char mesg[1024];
  cut = snprintf(node, sizeof(node), "--node=%s", remoteName) >= static_cast<int>(sizeof(node));
  snprintf(mesg, sizeof(mesg), "--mesg=%s", HA_MESSAGE_UPDT_PRE);
  if (cut || UPDTRunSimple(kCrmNode, node, mesg, nullptr, nullptr) == -1) {
    UPDT_LOG("Failed to send ais to remote");
    return -1;
  }
  return 0;
}
