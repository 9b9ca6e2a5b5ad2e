// Flashes the BIOS from bios.ROM in the working directory with the vendor tool. KESTBiosUpdate
// skips the flash when there is no image. Otherwise Flash checks the model, the needed files and
// /dev/mem, loads the kernel module and runs the tool with the ESP mounted under the boot lock.
// The module is unloaded afterwards on every path.
#define KEST_UNIT "updater"
// BIOS flash with the vendor's tool.
#include "updt_log.h"
#include "updt_path.h"
#include "updt_exec.h"
#include "kest_boot.h"
#include "kest_factory.h"

#include <kestcore.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char kImage[] = "bios.ROM";
constexpr const char kTool[] = "H2OFFT-Lx64";
constexpr const char kToolSettings[] = "platform.ini";
constexpr const char kModuleFile[] = "phy_alloc_0815_x64.ko";
constexpr const char kModuleName[] = "phy_alloc";

// Steps 2 to 9; the module is unloaded by the caller in every case.
int Flash() {
  char model[32];
  if (KESTHWVersionGet(model, sizeof(model)) != 0) {
    UPDT_LOG("Failed to get model");
    return -1;
  }
  struct utsname uts;
  if (uname(&uts) != 0) {
    UPDT_LOG("fail to get architecture type");
    return -1;
  }
  char module[128];
  std::snprintf(module, sizeof(module), "/lib/modules/%s", kModuleFile);
  if (!UPDTExists(kToolSettings) || !UPDTExists(kTool) || !UPDTExists(module)) {
    UPDT_LOG("Bios upgrade needed file not exist, skip BIOS updating");
    return -1;
  }
  // An existing /dev/mem is left as it is; only other mknod errors abort.
  if (mknod("/dev/mem", S_IFCHR | 0640, makedev(1, 1)) != 0 && errno != EEXIST) {
    UPDT_LOG("fail to mknod /dev/mem, errno=%d", errno);
    return -1;
  }
  if (UPDTRunSimple("/sbin/insmod", module, nullptr, nullptr, nullptr) != 0) {
    UPDT_LOG("insert module failed!");
    return -1;
  }
  // A failed mount has already given the lock back, so this early return needs no KESTEfiMount(0).
  if (KESTEfiMount(1) != 0) {
    UPDT_LOG("fail to mount ESP");
    return -1;
  }
  // The tool and the image sit in the working directory.
  char tool[64];
  std::snprintf(tool, sizeof(tool), "./%s", kTool);
  const char *argv[] = {tool, kImage, "-BIOS", "-ALL", "-N", nullptr};
  UpdtExecOptions opt;
  opt.stdinFd = 0;
  // This text only names the command in the log; UPDTRun below starts the tool.
  const std::string text = UPDTRunText(argv, opt);
  const char *cmd = text.c_str();
  UpdtRunStatus rs = UPDTRun(argv, opt);
  int code = rs.kind == UpdtRunStatus::kExited ? rs.code : -1;
  int result = 0;
  // Exit codes 0 and 4 both count as success. A kill or a start failure gives -1, which fails
  // here.
  if (code != 0 && code != 4) {
    VLIBCErrSet(VLIBC_ERR_EXEC, __FILE_NAME__, __LINE__);
    UPDT_LOG("%s failed! %d", cmd, code);
    result = -1;
  }
  // Unmounts and gives the lock back whether or not the tool succeeded.
  KESTEfiMount(0);
  return result;
}

}  // namespace

int KESTBiosUpdate(void) {
  int result = 0;
  if (!UPDTExists(kImage)) {
    UPDT_LOG("No image provided, skip BIOS updating. System updating sequence continue...\n");
  } else {
    result = Flash();
  }
  // Runs after the skip and failure paths too; its own result is ignored.
  UPDTRunSimple("/sbin/rmmod", kModuleName, nullptr, nullptr, nullptr);
  return result;
}
