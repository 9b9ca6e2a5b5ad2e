#define KEST_UNIT "updater"
// Command line of the updater: start-up, option parsing and dispatch of the
// run modes.
#include "updt_log.h"
#include "updt_exit.h"
#include "updt_exec.h"
#include "updt_modes.h"
#include "updt_patch_dir.h"
#include "updt_reboot.h"
#include "updt_root_mount.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_signed.h"
#include "updt_version.h"

#include <kestcore.h>

#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char kOptions[] = "hgxspv:ir:d:a:f:b:k:l:";
constexpr const char kDisableNcq[] = "/usr/kest/etc/rc.d/J30DisableNCQ.sh";
constexpr const char kTmpRoot[] = "/tmpRoot";

// Copies src into a fixed buffer, cutting what does not fit.
template <size_t N>
void SetText(char (&dst)[N], const char *src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

// Copies a path argument into its fixed buffer; false (nothing copied) when
// it does not fit, so that no run works on a cut path.
template <size_t N>
bool SetPath(char (&dst)[N], const char *src) {
  if (std::strlen(src) >= N) return false;
  std::snprintf(dst, N, "%s", src);
  return true;
}

// Refuses an argument that does not fit its buffer, as a bad argument. Only
// the options of an update run leave a progress record: the side modes
// write none.
int ArgumentTooLong(int opt, size_t maxChars) {
  UPDT_LOG("updater: argument of -%c is too long (at most %zu characters)", opt, maxChars);
  if (opt == 'v' || opt == 'r') UPDTProgressWrite('A', -21);
  return UPDT_EXIT_FAILURE;
}

// The banner is kept shifted so that it does not show up in the binary's
// strings; the build year goes between its two halves.
constexpr int kBannerShift = 3;
constexpr unsigned char kBannerHead[] = {'K' + 3, 'O' + 3, 'S' + 3, ' ' + 3, 'U' + 3, 'p' + 3, 'd' + 3,
                                         'a' + 3, 't' + 3, 'e' + 3, 'r' + 3, ' ' + 3, '(' + 3, 'c' + 3,
                                         ')' + 3, ' ' + 3, 0};
constexpr unsigned char kBannerTail[] = {' ' + 3, 'K' + 3, 'e' + 3, 's' + 3, 't' + 3, ' ' + 3, 'S' + 3,
                                         'y' + 3, 's' + 3, 't' + 3, 'e' + 3, 'm' + 3, 's' + 3, 0};

void PrintUnshifted(const unsigned char *table) {
  for (; *table; ++table) std::putchar(*table - kBannerShift);
}

void PrintHelp() {
  const char *date = __DATE__;  // "Jun  8 2018"
  const char *year = std::strrchr(date, ' ');
  PrintUnshifted(kBannerHead);
  std::fputs(year ? year + 1 : date, stdout);
  PrintUnshifted(kBannerTail);
  std::putchar('\n');
  std::puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
  std::puts(" -g: for group update");
  std::puts(" -v: specify an avaible volume for upgrade task.");
  std::puts(" -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz");
  std::puts(" -d: specify an upd@ter path and check version of system on disk.");
  std::puts(" -a: check the recover patch is available or not.");
  std::puts(" -k: execute pre/post hook");
  std::puts(" -f: update factory partition.");
  std::puts(" -b: update bios.");
  std::fflush(stdout);
}

// Runs a script through the shell (its path is constant) and returns its
// exit status, or -1.
int RunScript(const char *path) {
  const char *argv[] = {"/bin/sh", path, nullptr};
  UpdtExecOptions opt;
  opt.stdinFd = 0;
  UpdtRunStatus rs = UPDTRun(argv, opt);
  return rs.kind == UpdtRunStatus::kExited ? rs.code : -1;
}

// -b and -f: the directory is the third command-line word, which must fit
// (ModeDirectoryFits) before it is entered.
bool ModeDirectoryFits(int argc, char **argv, size_t maxChars) {
  return std::strlen(argc > 2 ? argv[2] : "") <= maxChars;
}

bool EnterModeDirectory(UpdtRunSettings &ctx, int argc, char **argv, size_t maxChars) {
  std::memset(ctx.patchDir, 0, sizeof(ctx.patchDir));
  const char *dir = argc > 2 ? argv[2] : "";
  size_t n = std::strlen(dir);
  if (n > maxChars) n = maxChars;
  std::memcpy(ctx.patchDir, dir, n);
  if (chdir(ctx.patchDir) != 0) {
    int e = errno;
    UPDT_LOG("fail to chdir, errno = %d, %s", e, std::strerror(e));
    return false;
  }
  // The BIOS and factory steps run the patch's tools as root: only from a
  // folder that nobody but root can change.
  char here[4096];
  return getcwd(here, sizeof(here)) != nullptr && UPDTPatchDirTrusted(here);
}

int DiskCheck(UpdtRunSettings &ctx) {
  if (!ctx.networkInstall) {
    UPDT_LOG("Bad parameters: is network install: %d", ctx.networkInstall);
    return -1;
  }
  int result = 0;
  char device[32] = "";
  UpdtSystemVersion sys;
  UpdtPatchVersion patch;
  std::memset(&sys, 0, sizeof(sys));
  std::memset(&patch, 0, sizeof(patch));
  int err = 0;
  UpdtRootMountHolder root(ctx);
  if (KESTDiskSysDevicePathGet(device, sizeof(device)) != 0 || root.Mount(device) != 0) {
    UPDT_LOG("fail to mount root partition at %s", kTmpRoot);
    result = UPDT_EXIT_ROOT_MOUNT;
  } else if (UPDTSystemVersionRead(kTmpRoot, &sys, &err) != 0) {
    result = 0;
  } else if (UPDTPatchVersionRead(ctx.volume, &patch, &err) != 0) {
    result = err;
  } else if (UPDTVersionCheck(&sys, &patch, ctx.networkInstall, 1, &err) != 0) {
    result = err;
  }
  return result;
}

int ExitStatus(int result) { return UPDTExitStatus(result); }

// Makes a relative path absolute against the start directory, once, so that
// every step and every child (which may run in "/" or in the update patch
// directory) names the same place. false when the result does not fit.
template <size_t N>
bool MakeAbsolute(char (&path)[N], const char *what) {
  if (path[0] == '\0' || path[0] == '/') return true;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    UPDT_LOG("cannot make the %s path [%s] absolute [%m]", what, path);
    return false;
  }
  char joined[N];
  int n = std::snprintf(joined, sizeof(joined), "%s%s%s", cwd, std::strcmp(cwd, "/") == 0 ? "" : "/", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(joined)) {
    UPDT_LOG("the %s path [%s] made absolute does not fit %zu bytes", what, path, sizeof(joined));
    return false;
  }
  std::memcpy(path, joined, sizeof(joined));
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Whatever mask the caller left, root's files and directories (the update
  // log, the mount points, the staged files) are never writable by others.
  umask(022);
  // The run settings: made here, handed to the run modes.
  UpdtRunSettings ctx{};
  openlog(nullptr, LOG_PID, LOG_USER);
  // Installed in place of /sbin/reboot, the program powers the machine off
  // with the next power-on scheduled.
  int redirected = UPDTRebootRedirectRun(argc > 0 ? argv[0] : nullptr);
  if (redirected != 1) return redirected == 0 ? UPDT_EXIT_OK : UPDT_EXIT_FAILURE;
  // The installed updater's own modes for signed patches, given first: the
  // verify-and-run mode starts the patch's updater, which does the start-up
  // below itself; the key update touches nothing of an update.
  if (argc > 1 && std::strcmp(argv[1], "-V") == 0) return UPDTSignedRunMain(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "-K") == 0) return UPDTKeyUpdateMain(argc, argv);
  ctx.emmcBoot = VLIBCConfDefaultKeyIsYes("support_emmc_boot") ? 1 : 0;
  UPDT_LOG("Start of the updater...");
  UPDTLogWrite("Start of the update...");
  SetText(ctx.volume, "/volume1");
  SetText(ctx.lang, "enu");

  int fullCheck = 0;
  int preHook = 0, postHook = 0, diskCheck = 0, recoverCheck = 0;
  char recoverRoot[32] = "";

  int opt;
  while ((opt = getopt(argc, argv, kOptions)) != -1) {
    switch (opt) {
      case 'h':
        PrintHelp();
        return UPDT_EXIT_OK;
      case 'g':
        ctx.groupUpdate = 1;
        if (ctx.emmcBoot) SetText(ctx.volume, "/tmp");
        break;
      case 'x': ctx.decompress = 1; break;
      case 's': ctx.stageS = 1; break;
      case 'p':
        fullCheck = 1;
        SetText(ctx.updaterPath, argv[0]);
        break;
      case 'v':
        if (!SetPath(ctx.volume, optarg)) return ArgumentTooLong(opt, sizeof(ctx.volume) - 1);
        break;
      case 'i': ctx.forceBackup = 1; break;
      case 'r':
        ctx.smallUpdate = 1;
        if (!SetPath(ctx.volume, optarg)) return ArgumentTooLong(opt, sizeof(ctx.volume) - 1);
        break;
      case 'd':
        diskCheck = 1;
        if (!SetPath(ctx.volume, optarg)) return ArgumentTooLong(opt, sizeof(ctx.volume) - 1);
        break;
      case 'a':
        recoverCheck = 1;
        if (!SetPath(recoverRoot, optarg)) return ArgumentTooLong(opt, sizeof(recoverRoot) - 1);
        break;
      case 'b':
        if (!ModeDirectoryFits(argc, argv, sizeof(ctx.patchDir) - 1))
          return ArgumentTooLong(opt, sizeof(ctx.patchDir) - 1);
        if (!EnterModeDirectory(ctx, argc, argv, sizeof(ctx.patchDir) - 1)) return UPDT_EXIT_PATCH_DIR;
        if (KESTBiosUpdate() == -1) {
          UPDT_LOG("fail to upgrade BIOS");
          return UPDT_EXIT_BOOT_PARTITION;
        }
        return UPDT_EXIT_OK;
      case 'f':
        if (!ModeDirectoryFits(argc, argv, 255)) return ArgumentTooLong(opt, 255);
        if (!EnterModeDirectory(ctx, argc, argv, 255)) return UPDT_EXIT_PATCH_DIR;
        return ExitStatus(KESTFactoryUpdate());
      case 'k':
        if (std::strcmp(optarg, "pre") == 0) {
          preHook = 1;
        } else if (std::strcmp(optarg, "post") == 0) {
          postHook = 1;
        } else {
          UPDT_LOG("updater: invalid option for -k [pre/post]");
          UPDTProgressWrite('A', -21);
          return UPDT_EXIT_FAILURE;
        }
        break;
      case 'l':
        if (optarg[0] != '\0') SetText(ctx.lang, optarg);
        break;
      default:
        UPDT_LOG("updater: invalid option [%c]", opt);
        UPDTProgressWrite('A', -21);
        return UPDT_EXIT_FAILURE;
    }
  }

  if (!MakeAbsolute(ctx.volume, "volume") || !MakeAbsolute(recoverRoot, "recovery")) {
    UPDTProgressWrite('A', -21);
    return UPDT_EXIT_FAILURE;
  }

  struct stat st;
  if (stat("/initrd", &st) != 0) ctx.networkInstall = 1;
  if (ctx.networkInstall && access(kDisableNcq, F_OK) == 0) {
    if (RunScript(kDisableNcq) == 0) UPDT_LOG("Disable NCQ done");
  }

  if (diskCheck) return ExitStatus(DiskCheck(ctx));
  if (recoverCheck) {
    char dir[1024];
    std::snprintf(dir, sizeof(dir), "%s/.kest/patch", recoverRoot);
    if (KESTBootVerifyPatch(dir) != 0) {
      UPDT_LOG("fail to verify recover patch at %s", dir);
      return UPDT_EXIT_FAILURE;
    }
    // With a trust key installed the copy must also match its signed
    // manifest.
    return UPDTSignedRecoveryCheck(dir) == 0 ? UPDT_EXIT_OK : UPDT_EXIT_PATCH_REFUSED;
  }
  if (!ctx.networkInstall) {
    if (fullCheck) return ExitStatus(CheckPackageSizeFullVolume(ctx));
    if (preHook) return ExitStatus(UPDTHookRun(1));
    if (postHook) return ExitStatus(UPDTHookRun(0));
  }
  return ExitStatus(UPDTUpdateRun(ctx, argv[0]));
}
