// Runs sfdisk on one partition of a disk and passes the first line it prints to PartitionRowParse,
// which stores the start and type and returns the sector count.
#define KEST_UNIT "updater"
// One partition's row from the partition table tool.
#include "updt_checks.h"
#include "updt_exec.h"

#include <kestcore.h>
#include <kestcore/unique_file.hpp>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char kSfdisk[] = "/sbin/sfdisk";

}  // namespace

int64_t RCPartitionConfigs(int part, const char *disk, uint64_t *start, uint64_t *type) {
  if (part <= 0 || disk == nullptr) return -1;
  // Strips "/dev/" so that "sda" and "/dev/sda" both become "/dev/sda".
  if (std::strncmp(disk, "/dev/", 5) == 0) disk += 5;
  char partArg[64], diskArg[64];
  std::snprintf(partArg, sizeof(partArg), "-N%d", part);
  int n = std::snprintf(diskArg, sizeof(diskArg), "/dev/%s", disk);
  // A disk name too long for diskArg gives -1 instead of running sfdisk on a cut-off path.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(diskArg)) return -1;

  const char *argv[] = {kSfdisk, "-l", "-uS", partArg, diskArg, nullptr};
  vlibc::UniqueFile p(UPDTRunOutput(argv));
  if (p.get() == nullptr) return -1;
  char line[256] = "";
  // Only the first output line is parsed; no output gives -1.
  if (VLIBCFgets(line, sizeof(line), p.get()) == nullptr) return -1;
  return PartitionRowParse(line, start, type);
}
