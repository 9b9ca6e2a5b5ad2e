// Pre-update checks: whether the system partition and a data volume can take
// the new system.
#ifndef UPDT_CHECKS_H
#define UPDT_CHECKS_H

#include "updt_settings.h"
#include "updt_version.h"

#include <cstdint>

// System partition rule: capacity needed on top of the extracted system.
constexpr uint64_t kUpdtSystemMarginKiB = 10240;
// Capacity counted for a resizeable small system partition.
constexpr uint64_t kUpdtResizeableCapacityKiB = 361431;
// The data volume rule applies to running builds up to this one.
constexpr int32_t kUpdtVolumeRuleBuildLimit = 7277;

// Reads one partition of a disk ("sda" or "/dev/sda") through
// "sfdisk -l -uS -N<part> /dev/<disk>": stores its start sector and type
// (hexadecimal) and returns its sector count; -1 on bad arguments, when sfdisk
// cannot be started or its first line is not a partition row.
int64_t RCPartitionConfigs(int part, const char *disk, uint64_t *start, uint64_t *type);

// The partition row of RCPartitionConfigs: fields device, start, end,
// sectors, type (hexadecimal) split at blanks, with a blank after the type.
// Stores start and type and returns the sector count; -1 for any other line.
int64_t PartitionRowParse(const char *line, uint64_t *start, uint64_t *type);

// 1 when a system partition of p1Sectors sectors is one of the known small
// ones (530082 or 273042 sectors) and partition 3 of /dev/sda starts after
// sector 1333331, so it counts as 361431 KiB; else 0.
int IsSystemPartitionResizeable(int64_t p1Sectors);

// 1 when the system partition (/dev/md0 on RAID platforms, else /dev/sda1)
// holds requiredKiB plus 10240 KiB; 0 when it does not or cannot be measured.
int CheckSystemPartitionSize(uint64_t requiredKiB);

// Fills *patch from the update patch directory's VERSION and decides whether
// the update may go on: 0, or the code of the failing check (7, 9 from the
// patch record; 16 no room on the system partition or on a data volume; 6, 8
// from the system record; 10, 13, 20 refused by the version comparison; 12
// other platform; 5 root partition not mountable in a network install). The
// two space refusals leave a sentence under extramsg in /tmp/update.message.
int CheckPackageSize(const UpdtRunSettings &ctx, int networkInstall, UpdtPatchVersion *patch);

#endif
