// volprobe: runs one storage or boot media operation inside the simulator and
// prints what it returned, one record per line, for the simulator tests.
//
//   volprobe voltab [MASK]                  KESTVolumeTableEnum (location filter when MASK given)
//   volprobe convert FIRST BRICK            table rows turned into volume records, unsorted
//   volprobe volinfo FIRST BRICK            KESTVolumeMountVolInfoEnum
//   volprobe volall FIRST MASK BRICK        KESTVolumeMountVolAllEnum
//   volprobe pathparse PATH | rootparse PATH | brick PATH | role
//   volprobe rcpart N DISK | resizeable SECTORS | syssize KIB
//   volprobe checkpkg NETINSTALL PATCHDIR [VOLUME]
//   volprobe backup VOLUME NAME... | restore VOLUME NAME...   (entries NAME present)
//   volprobe hwversion | factory | special
#include "kest_boot_backup.h"
#include "kest_factory.h"
#include "updt_checks.h"
#include "updt_settings.h"

#include <keststorage.h>

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The probe's own run settings, handed to the operations it drives.
static UpdtRunSettings ctx;
// Made from ctx's volume and patchDir buffers and a zero third field; backup and restore write
// their VOLUME into ctx.volume before passing &bootRun, so the boot image calls work on that
// volume.
static KEST_BOOT_RUN bootRun = {ctx.volume, ctx.patchDir, 0};

namespace {

// Prints one "row" record per volume table entry, following next links until null, so a null list
// prints nothing and only the "rc" line follows.
void PrintRows(const VOL_TAB *row) {
  for (; row != nullptr; row = row->next)
    std::printf("row %s %s %u %u %u %u\n", row->szDevPath, row->szMountPoint, row->status, row->task,
                row->cnrType, row->location);
}

// One "vol" record per VOL_INFO in list order; the byte counts are cast to unsigned long long so
// that %llu matches whatever width the fields have.
void PrintInfo(const VOL_INFO *v) {
  for (; v != nullptr; v = v->next)
    std::printf("vol %d %d %u %d %s %d %s %llu %llu %d\n", v->volNum, v->volType, v->cnrType, v->fsType,
                v->szDevPath, v->isMounted, v->szMountPoint, static_cast<unsigned long long>(v->availBytes),
                static_cast<unsigned long long>(v->totalBytes), v->isWritable);
}

// The library's error code as "err 0x" and four zero-padded upper-case hex digits, the form the
// error suffix of log lines uses.
void PrintErr() { std::printf("err 0x%04X\n", VLIBCErrGet()); }

// Escapes the newline a model string may keep.
std::string Visible(const char *s) {
  // Copies s byte by byte, turning each newline into a backslash and an n, so "DS-X100\n" prints
  // as DS-X100\n and the record stays on one line.
  std::string out;
  for (; *s; ++s) out += (*s == '\n') ? std::string("\\n") : std::string(1, *s);
  return out;
}

// Starts from KESTBootImageTableCopy's full table and sets present to 1 only for entries whose
// name equals one of argv[3] onward (argv[2] is the volume); names matching no entry are ignored.
// The whole count is returned, so backup or restore sees the absent entries too.
int Table(int argc, char **argv, KEST_BOOT_IMAGE *table) {
  KESTBootImageTableCopy(table, KEST_BOOT_IMAGE_COUNT);
  for (int i = 0; i < KEST_BOOT_IMAGE_COUNT; ++i) {
    table[i].present = 0;
    for (int a = 3; a < argc; ++a)
      if (std::strcmp(argv[a], table[i].name) == 0) table[i].present = 1;
  }
  return KEST_BOOT_IMAGE_COUNT;
}

// Returns 2 for a missing or unknown command and 0 otherwise; the operations' own results go to
// stdout as "rc" lines, not into the exit status.
int Run(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string cmd = argv[1];
  // arg gives null and num gives 0 past the last argument, so a missing VOLUME or number reaches
  // the operation as null or 0; atoll also gives 0 for text that is not a number.
  auto arg = [&](int i) { return i < argc ? argv[i] : nullptr; };
  auto num = [&](int i) { return i < argc ? std::atoll(argv[i]) : 0LL; };

  if (cmd == "voltab") {
    int mask = static_cast<int>(num(2));
    // With MASK given, the filter hands &mask to VolTabLocationFilter; mask lives on this frame
    // for the whole enumeration. Without MASK a null filter is passed and every row is listed.
    VOL_TAB_FILTER f = {VolTabLocationFilter, &mask};
    VOL_TAB *rows = nullptr;
    int rc = KESTVolumeTableEnum(&rows, argc > 2 ? &f : nullptr);
    PrintRows(rows);
    std::printf("rc %d\n", rc);
    VolTabListFree(rows);
  } else if (cmd == "convert") {
    VOL_TAB *rows = nullptr;
    int rc = KESTVolumeTableEnum(&rows, nullptr);
    VOL_INFO *list = nullptr;
    // The conversion runs only after a table read that returned 0; otherwise that read's rc is
    // printed and list stays null, so only the "rc" line appears.
    if (rc == 0) rc = VolInfoListGetByVolTabList(&list, rows, static_cast<int>(num(2)), static_cast<int>(num(3)));
    PrintInfo(list);
    std::printf("rc %d\n", rc);
    VolInfoListFree(list);
    VolTabListFree(rows);
  } else if (cmd == "volinfo") {
    VOL_INFO *list = KESTVolumeMountVolInfoEnum(static_cast<int>(num(2)), static_cast<int>(num(3)));
    PrintInfo(list);
    // This enumeration returns only a list, so the error state printed after it is what tells a
    // failed call from an empty result.
    PrintErr();
    VolInfoListFree(list);
  } else if (cmd == "volall") {
    VOL_INFO *list =
        KESTVolumeMountVolAllEnum(static_cast<int>(num(2)), static_cast<int>(num(3)), static_cast<int>(num(4)));
    PrintInfo(list);
    VolInfoListFree(list);
  } else if (cmd == "pathparse") {
    // -7 stays in n or t when the parser does not write it, so the printed record shows which
    // outputs were set.
    int n = -7, t = -7;
    int rc = KESTVolumePathParse(arg(2), &n, &t);
    std::printf("rc %d num %d type %d\n", rc, n, t);
  } else if (cmd == "rootparse") {
    // Zero-initialized so that szRoot prints as an empty string when the parser leaves it.
    VOL_ROOT r{};
    int rc = KESTVolumePathRootParse(arg(2), &r);
    std::printf("rc %d root %s type %u\n", rc, r.szRoot, r.location);
  } else if (cmd == "brick") {
    std::printf("rc %d\n", KESTVolumeIsUsedByGlusterfs(arg(2)));
  } else if (cmd == "role") {
    // Starts empty so the record prints a defined string even when GlusterIdGet fails; idrc shows
    // whether it did.
    char id[64] = "";
    int idrc = GlusterIdGet(id, sizeof(id));
    std::printf("role %d joined %d storage %d id %d %s\n", GlusterRoleGet(), GlusterJoinedRoleGet(),
                GlusterIsStorageNode(), idrc, id);
  } else if (cmd == "rcpart") {
    // 7 marks an output the call left unwritten, as -7 does for pathparse.
    uint64_t start = 7, type = 7;
    long long rc = RCPartitionConfigs(static_cast<int>(num(2)), arg(3), &start, &type);
    std::printf("rc %lld start %llu type %llx\n", rc, static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(type));
  } else if (cmd == "resizeable") {
    std::printf("rc %d\n", IsSystemPartitionResizeable(num(2)));
  } else if (cmd == "syssize") {
    std::printf("rc %d\n", CheckSystemPartitionSize(static_cast<uint64_t>(num(2))));
  } else if (cmd == "checkpkg") {
    // A missing PATCHDIR becomes an empty path and a missing VOLUME falls back to /volume1, the
    // same default as backup and restore.
    std::snprintf(ctx.patchDir, sizeof(ctx.patchDir), "%s", arg(3) ? arg(3) : "");
    std::snprintf(ctx.volume, sizeof(ctx.volume), "%s", arg(4) ? arg(4) : "/volume1");
    UpdtPatchVersion patch;
    int rc = CheckPackageSize(ctx, static_cast<int>(num(2)), &patch);
    std::printf("rc %d extractsize %lld packageextractsize %lld\n", rc, static_cast<long long>(patch.extractsize),
                static_cast<long long>(patch.packageextractsize));
  } else if (cmd == "backup" || cmd == "restore") {
    std::snprintf(ctx.volume, sizeof(ctx.volume), "%s", arg(2) ? arg(2) : "/volume1");
    KEST_BOOT_IMAGE table[KEST_BOOT_IMAGE_COUNT];
    int n = Table(argc, argv, table);
    int rc = cmd == "backup" ? KESTBootBackupImages(&bootRun, table, n) : KESTBootRestoreImages(&bootRun, table, n);
    std::printf("rc %d\n", rc);
  } else if (cmd == "hwversion") {
    char model[32];
    int rc = KESTHWVersionGet(model, sizeof(model));
    // model is printed only when rc is 0, and through Visible so an embedded newline cannot split
    // the record.
    std::printf("rc %d model %s\n", rc, rc == 0 ? Visible(model).c_str() : "");
  } else if (cmd == "factory") {
    std::printf("rc %d\n", KESTFactoryUpdate());
  } else if (cmd == "special") {
    std::printf("rc %d\n", KESTFactorySpecialUpdate());
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // A null ident makes syslog use the program's name, and LOG_PID adds the process id to each
  // message.
  openlog(nullptr, LOG_PID, LOG_USER);
  int rc = Run(argc, argv);
  std::fflush(stdout);
  return rc;
}
