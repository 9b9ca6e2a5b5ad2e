// Reboot redirection on the simulator's own /sbin (a private overlay).
#include "test_files.h"
#include "updt_reboot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using testutil::Slurp;

// Gives the exact target stored in a symbolic link. `readlink` does not add a terminating NUL, so
// one byte of `buf` is kept free for it. A missing path or a regular file makes `readlink` fail,
// and the function then answers false.
bool IsLinkTo(const char *path, const char *target) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path, buf, sizeof(buf) - 1);
  if (n < 0) return false;
  buf[n] = 0;
  return std::string(buf) == target;
}

// Each test starts from the same state. `/sbin/reboot`, `/sbin/poweroff` and `/sbin/halt` are
// regular files with distinct contents. An updater is staged in `/tmp/patchdir`, which becomes the
// working directory, and `/initrd` exists.
class Redirect : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old entries are unlinked before they are rewritten. A restore leaves `poweroff` and
    // `halt` as symlinks to `/sbin/reboot`, and `ofstream` would write through them and overwrite
    // `reboot`.
    for (const char *p : {"/sbin/reboot", "/sbin/reboot.bak", "/sbin/poweroff", "/sbin/halt"}) unlink(p);
    std::ofstream("/sbin/reboot") << "original reboot";
    std::ofstream("/sbin/poweroff") << "original poweroff";
    std::ofstream("/sbin/halt") << "original halt";
    mkdir("/tmp/patchdir", 0755);
    std::ofstream("/tmp/patchdir/updater") << "new updater";
    ASSERT_EQ(chdir("/tmp/patchdir"), 0);
    // With `/initrd` present, install takes the path that also replaces `poweroff` and `halt`.
    // `NetworkInstallLeavesPoweroffAndHalt` removes it to get the other path.
    mkdir("/initrd", 0755);
  }
  // Puts `/initrd` back because a test may have removed it. Returns to `/` so the next `SetUp`
  // starts from a known directory.
  void TearDown() override {
    ASSERT_EQ(chdir("/"), 0);
    mkdir("/initrd", 0755);
  }
};

TEST_F(Redirect, InstallThenRestoreOnAnInstalledSystem) {
  ASSERT_EQ(UPDTRebootRedirectInstall(), 0);
  EXPECT_EQ(Slurp("/sbin/reboot"), "new updater");
  EXPECT_EQ(Slurp("/sbin/reboot.bak"), "original reboot");
  // On this path, `poweroff` and `halt` receive the original `reboot` contents rather than keeping
  // their own.
  EXPECT_EQ(Slurp("/sbin/poweroff"), "original reboot");
  EXPECT_EQ(Slurp("/sbin/halt"), "original reboot");

  ASSERT_EQ(UPDTRebootRedirectRestore(), 0);
  EXPECT_EQ(Slurp("/sbin/reboot"), "original reboot");
  EXPECT_NE(access("/sbin/reboot.bak", F_OK), 0);
  // Restore does not copy `poweroff` and `halt` back. It links both to `/sbin/reboot`.
  EXPECT_TRUE(IsLinkTo("/sbin/poweroff", "/sbin/reboot"));
  EXPECT_TRUE(IsLinkTo("/sbin/halt", "/sbin/reboot"));
}

TEST_F(Redirect, NetworkInstallLeavesPoweroffAndHalt) {
  rmdir("/initrd");
  ASSERT_EQ(UPDTRebootRedirectInstall(), 0);
  EXPECT_EQ(Slurp("/sbin/reboot"), "new updater");
  EXPECT_EQ(Slurp("/sbin/poweroff"), "original poweroff");
  ASSERT_EQ(UPDTRebootRedirectRestore(), 0);
  EXPECT_EQ(Slurp("/sbin/reboot"), "original reboot");
  EXPECT_EQ(Slurp("/sbin/halt"), "original halt");
}

TEST_F(Redirect, Failures) {
  // Nothing has been installed yet, so `/sbin/reboot.bak` does not exist.
  EXPECT_EQ(UPDTRebootRedirectRestore(), -1) << "no backup";
  unlink("/sbin/reboot");
  EXPECT_EQ(UPDTRebootRedirectInstall(), -1) << "nothing to back up";
  std::ofstream("/sbin/reboot") << "original reboot";
  unlink("/sbin/halt");
  // This failed install has already moved `reboot` to `reboot.bak`. That is why the next step
  // renames it back before retrying.
  EXPECT_EQ(UPDTRebootRedirectInstall(), -1) << "halt cannot be removed";
  // A copy that fails returns cp's exit code.
  ASSERT_EQ(rename("/sbin/reboot.bak", "/sbin/reboot"), 0);
  std::ofstream("/sbin/poweroff") << "p";
  std::ofstream("/sbin/halt") << "h";
  ASSERT_EQ(unlink("/tmp/patchdir/updater"), 0);
  // Every file is in place except the staged updater, so the copy step fails and its exit status 1
  // comes back unchanged.
  EXPECT_EQ(UPDTRebootRedirectInstall(), 1);
}

TEST(RedirectRun, OnlyTheNameRebootActs) {
  // Any name other than a reboot command returns 1, including a name that only begins with
  // `reboot`. A null name returns -1.
  EXPECT_EQ(UPDTRebootRedirectRun(nullptr), -1);
  EXPECT_EQ(UPDTRebootRedirectRun("updater"), 1);
  EXPECT_EQ(UPDTRebootRedirectRun("/volume1/upd@te/updater"), 1);
  EXPECT_EQ(UPDTRebootRedirectRun("/sbin/rebooted"), 1);
}

}  // namespace
