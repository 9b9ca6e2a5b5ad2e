// Reads the build number from /etc.defaults/VERSION to decide whether the PostgreSQL databases
// need a dump. Below build 5874 it writes a shell script to UPDT_DUMP_SCRIPT that starts
// PostgreSQL, runs pg_dumpall into the data directory and stops it again, then runs that script
// with /bin/sh. Every way out removes the script.
#define KEST_UNIT "updater_util"
// The PostgreSQL dump of very old systems, the last step of an update.
#include "updt_log.h"
#include "updt_path.h"
#include "updt_exec.h"
#include "updt_report.h"
#include "updt_staging.h"

#include <kestcore.h>
#include <kestcore/unique_fd.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using vlibc::UniqueFd;

namespace {

constexpr const char kDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/kest/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/kest/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
static_assert(sizeof(kDumpScript) - 1 == 431, "the dump script is 431 bytes");

// The script is made fresh: whatever stood at its name (a link included) is
// removed, and it is created exclusively, never through a link.
bool CreateDumpScript() {
  UniqueFd f(UPDTTmpFileOpen(UPDT_DUMP_SCRIPT, 0700, false));
  if (!f) return false;
  size_t len = sizeof(kDumpScript) - 1;
  // fchmod sets the mode to 0700 whatever the creation applied, and a short write counts as a
  // failure.
  bool ok = ::fchmod(f.get(), 0700) == 0 && ::write(f.get(), kDumpScript, len) == static_cast<ssize_t>(len);
  f.reset();
  return ok;
}

}  // namespace

int UPDTDatabaseDump(void) {
  char build[256] = "";
  // A build number that cannot be read counts as a failure. strtol reads the leading digits, so
  // "5873" gets a dump and "5874" does not.
  if (VLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof(build), 0) <= 0) {
    UPDT_LOG("Failed to get build number");
  } else if (std::strtol(build, nullptr, 10) >= 5874) {
    ::unlink(UPDT_DUMP_SCRIPT);
    return 0;
  } else if (!CreateDumpScript()) {
    UPDT_LOG("failed to create script for upgrading PostgreSQL [%m]");
  } else {
    int rc = -1;
    // The script runs only if it still exists under its name, checked without following a link.
    if (UPDTExistsNoFollow(UPDT_DUMP_SCRIPT)) {
      rc = UPDTRunSimple("/bin/sh", UPDT_DUMP_SCRIPT, nullptr, nullptr, nullptr);
      if (rc == 0) {
        ::unlink(UPDT_DUMP_SCRIPT);
        return 0;
      }
    }
    // A missing script and a non-zero exit are both reported as an exec error, and the function
    // returns -1.
    VLIBCErrSet(VLIBC_ERR_EXEC, __FILE_NAME__, __LINE__);
    UPDT_LOG("failed to dump database[" VLIBC_ERR_FMT "]", VLIBC_ERR_ARGS);
  }
  ::unlink(UPDT_DUMP_SCRIPT);
  UPDT_LOG("Failed to dump pgsql database.");
  return -1;
}
