// Calls one staging, checksum or boot image operation inside the simulator
// and prints its result, for tests/sim/test_staging.py and the benchmarks.
//
//   stageprobe verify DIR                    result code of KESTChecksumFileVerify
//   stageprobe bootverify DIR                result of KESTBootVerifyPatch
//   stageprobe sample PATH OFFSET            rc size offset sum
//   stageprobe stage PATCHDIR VOLUME [-x] [-n]  archive + extras (clean-up on failure)
//   stageprobe clean VOLUME                  UPDTStagedFilesClean
//   stageprobe dbdump                        UPDTDatabaseDump
//   stageprobe rootmount DEVICE              UPDTRootMount
//   stageprobe unmount PATH [-n]             UPDTUnmount (-n: network install)
//   stageprobe bootinit PATCHDIR             KESTBootInitPatch, one line per entry
//   stageprobe bootinstall PATCHDIR [small] [emmc]  KESTBootInitPatch + KESTBootInstallPatch
#include "kest_boot_image.h"
#include "updt_settings.h"
#include "updt_root_mount.h"
#include "updt_staging.h"
#include "updt_version.h"

#include <syslog.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The probe's own run settings, handed to the operations it drives.
static UpdtRunSettings ctx;
static KEST_BOOT_RUN bootRun = {ctx.volume, ctx.patchDir, 0};

namespace {

int Usage() {
  std::fprintf(stderr, "usage: stageprobe verify|bootverify|sample|stage|clean|dbdump|rootmount|unmount|bootinit|bootinstall ...\n");
  return 2;
}

void Set(char *dst, size_t n, const char *src) { std::snprintf(dst, n, "%s", src); }

bool Flag(int argc, char **argv, const char *f) {
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], f) == 0) return true;
  return false;
}

int Stage(int argc, char **argv) {
  if (argc < 4) return Usage();
  Set(ctx.patchDir, sizeof(ctx.patchDir), argv[2]);
  Set(ctx.volume, sizeof(ctx.volume), argv[3]);
  ctx.decompress = Flag(argc, argv, "-x");
  ctx.networkInstall = Flag(argc, argv, "-n");
  UpdtPatchVersion patch;
  std::memset(&patch, 0, sizeof(patch));
  int err = 0;
  if (UPDTPatchVersionRead(ctx.patchDir, &patch, &err) != 0) std::printf("version=%d\n", err);
  int rc = UPDTArchiveStage(ctx, &patch);
  std::printf("archive=%d\n", rc);
  // VmHWM belongs to this program's own address space (ru_maxrss would
  // carry over the peak of whoever forked it).
  if (FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof(line), f))
      if (std::strncmp(line, "VmHWM:", 6) == 0) std::fprintf(stderr, "maxrss_self=%ld\n", std::atol(line + 6));
    std::fclose(f);
  }
  if (rc != 0) {
    UPDTStagedFilesClean(ctx);
  } else {
    UPDTExtrasStage(ctx);
  }
  return rc == 0 ? 0 : 26;
}

int BootInit(const char *dir, KEST_BOOT_IMAGE *table) {
  Set(ctx.patchDir, sizeof(ctx.patchDir), dir);
  if (chdir(dir) != 0) return 3;
  KESTBootImageTableCopy(table, KEST_BOOT_IMAGE_COUNT);
  int rc = KESTBootInitPatch(table, KEST_BOOT_IMAGE_COUNT);
  std::printf("init=%d\n", rc);
  for (int i = 0; i < KEST_BOOT_IMAGE_COUNT; ++i)
    std::printf("%s %s %d %" PRIu64 "\n", table[i].name, table[i].file, table[i].present, table[i].space);
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  openlog("stageprobe", LOG_PID, LOG_USER);
  if (argc < 2) return Usage();
  const char *cmd = argv[1];
  Set(ctx.volume, sizeof(ctx.volume), "/volume1");
  if (!std::strcmp(cmd, "verify") && argc == 3) {
    std::printf("0x%04X\n", static_cast<unsigned>(KESTChecksumFileVerify(argv[2])));
    return 0;
  }
  if (!std::strcmp(cmd, "bootverify") && argc == 3) return KESTBootVerifyPatch(argv[2]) == 0 ? 0 : 1;
  if (!std::strcmp(cmd, "sample") && argc == 4) {
    int64_t off = std::strtoll(argv[3], nullptr, 10), sum = 0, size = 0;
    int rc = KESTChecksumSample(argv[2], &off, &sum, &size);
    std::printf("0x%04X %" PRId64 " %" PRId64 " %" PRId64 "\n", static_cast<unsigned>(rc), size, off, sum);
    return 0;
  }
  if (!std::strcmp(cmd, "stage")) return Stage(argc, argv);
  if (!std::strcmp(cmd, "clean") && argc == 3) {
    Set(ctx.volume, sizeof(ctx.volume), argv[2]);
    UPDTStagedFilesClean(ctx);
    return 0;
  }
  if (!std::strcmp(cmd, "dbdump")) return UPDTDatabaseDump() == 0 ? 0 : 1;
  if (!std::strcmp(cmd, "rootmount") && argc == 3) {
    int rc = UPDTRootMount(argv[2]);
    std::printf("rootmount=%d\n", rc);
    return rc == 0 ? 0 : 1;
  }
  if (!std::strcmp(cmd, "unmount") && argc >= 3) {
    ctx.networkInstall = Flag(argc, argv, "-n");
    std::printf("unmount=%d\n", UPDTUnmount(ctx, argv[2]));
    return 0;
  }
  KEST_BOOT_IMAGE table[KEST_BOOT_IMAGE_COUNT];
  if (!std::strcmp(cmd, "bootinit") && argc == 3) return BootInit(argv[2], table) == 0 ? 0 : 1;
  if (!std::strcmp(cmd, "bootinstall") && argc >= 3) {
    ctx.emmcBoot = Flag(argc, argv, "emmc");
    bootRun.emmcBoot = ctx.emmcBoot;
    if (BootInit(argv[2], table) != 0) return 1;
    int rc = KESTBootInstallPatch(&bootRun, table, KEST_BOOT_IMAGE_COUNT, Flag(argc, argv, "small"));
    std::printf("install=%d\n", rc);
    return rc == 0 ? 0 : 1;
  }
  return Usage();
}
