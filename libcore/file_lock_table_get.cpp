// Holds each thread's table of lock files, one entry per lock id with its path under
// VLIBC_LOCK_DIR, ended by an entry whose id is 0 that every walk stops at. VLIBCFileLockTableGet
// hands out the calling thread's table, and a fork handler registered at load time clears the
// child's copy so the child starts holding nothing.
#define KEST_UNIT "file_lock_table_get"
#include "vlibc_internal.h"

#include <kestcore/lock.h>

#include <cerrno>
#include <cstdio>
#include <pthread.h>

namespace {

// The path is joined by literal concatenation: LOCK_ENTRY("pw", VLIBC_LOCK_PW) names
// VLIBC_LOCK_DIR "/lock_pw".
#define LOCK_ENTRY(name, id) {nullptr, VLIBC_LOCK_DIR "/lock_" name, id, 0, 0}

// Constant-initialised, so every thread starts with the names and no lock.
thread_local VLIBC_FILE_LOCK t_table[VLIBC_FILE_LOCK_COUNT + 1] = {
    LOCK_ENTRY("kestinfo", VLIBC_LOCK_KESTINFO),
    LOCK_ENTRY("pw", VLIBC_LOCK_PW),
    LOCK_ENTRY("gr", VLIBC_LOCK_GR),
    LOCK_ENTRY("rc", VLIBC_LOCK_RC),
    LOCK_ENTRY("host", VLIBC_LOCK_HOST),
    LOCK_ENTRY("smb", VLIBC_LOCK_SMB),
    LOCK_ENTRY("exports", VLIBC_LOCK_EXPORTS),
    LOCK_ENTRY("nw", VLIBC_LOCK_NW),
    LOCK_ENTRY("apple", VLIBC_LOCK_APPLE),
    LOCK_ENTRY("snmp", VLIBC_LOCK_SNMP),
    LOCK_ENTRY("win", VLIBC_LOCK_WIN),
    LOCK_ENTRY("tapebkp", VLIBC_LOCK_TAPEBKP),
    LOCK_ENTRY("connect", VLIBC_LOCK_CONNECT),
    LOCK_ENTRY("usbidmap", VLIBC_LOCK_USBIDMAP),
    LOCK_ENTRY("duseruid", VLIBC_LOCK_DUSERUID),
    LOCK_ENTRY("dusergid", VLIBC_LOCK_DUSERGID),
    LOCK_ENTRY("fstab", VLIBC_LOCK_FSTAB),
    LOCK_ENTRY("hotswap", VLIBC_LOCK_HOTSWAP),
    LOCK_ENTRY("space", VLIBC_LOCK_SPACE),
    LOCK_ENTRY("ttys1", VLIBC_LOCK_TTYS1),
    LOCK_ENTRY("srvmgr", VLIBC_LOCK_SRVMGR),
    LOCK_ENTRY("kestmount", VLIBC_LOCK_KESTMOUNT),
    LOCK_ENTRY("lunbkptask", VLIBC_LOCK_LUNBKPTASK),
    LOCK_ENTRY("lunbkp_env", VLIBC_LOCK_LUNBKP_ENV),
    LOCK_ENTRY("pkg", VLIBC_LOCK_PKG),
    LOCK_ENTRY("ftp_currlog", VLIBC_LOCK_FTP_CURRLOG),
    LOCK_ENTRY("sshd_refernce", VLIBC_LOCK_SSHD_REFERNCE),
    LOCK_ENTRY("sftp_currlog", VLIBC_LOCK_SFTP_CURRLOG),
    {nullptr, nullptr, 0, 0, 0},
};

#undef LOCK_ENTRY

// In the child of every fork: the child holds none of the forking thread's
// locks. The files are closed without unlocking, so the parent keeps them.
void ForgetLocksInChild() {
  // After fork only the forking thread exists in the child, so this clears that thread's table;
  // count and op go to zero even where no stream is open.
  for (VLIBC_FILE_LOCK *e = t_table; e->id != 0; ++e) {
    e->count = 0;
    e->op = 0;
    if (e->stream != nullptr) {
      std::fclose(e->stream);
      e->stream = nullptr;
    }
  }
}

__attribute__((constructor)) void RegisterForkHandler() {
  int rc = pthread_atfork(nullptr, nullptr, ForgetLocksInChild);
  if (rc != 0) {
    // pthread_atfork returns its error number instead of setting errno, so it is stored there for
    // %m to print.
    errno = rc;
    VLIBC_LOG(LOG_ERR, "Failed to register fork handler (%m)");
  }
}

}  // namespace

extern "C" VLIBC_API VLIBC_FILE_LOCK *VLIBCFileLockTableGet(void) { return t_table; }
