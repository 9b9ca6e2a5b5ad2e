// Files under /tmp: markers that count only when root's, fixed names taken
// by another user, scratch files without a name, and the trust in the update
// patch directory.
#include "test_files.h"
#include "updt_exec.h"
#include "updt_patch_dir.h"
#include "updt_report.h"
#include "updt_tmp.h"

#include <kestcore/err.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using testutil::Slurp;
using testutil::Spit;

// Runs a program (absolute path) with its arguments, no shell; true when it
// exits 0.
bool RunArgs(const std::vector<std::string> &args) {
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return UPDTRun(argv.data()).Ok();
}

void Rm(const std::string &path) { ASSERT_TRUE(RunArgs({"/bin/rm", "-rf", "--", path})); }

struct Plant {
  const char *what;
  std::function<void(const std::string &)> make;
  bool counts;
};

// Every kind of thing that may stand at a marker's name.
const Plant kPlants[] = {
    {"root's file 0644", [](const std::string &p) { Spit(p, "k=1\n"); chmod(p.c_str(), 0644); }, true},
    {"root's file 0600", [](const std::string &p) { Spit(p, "k=1\n"); chmod(p.c_str(), 0600); }, true},
    {"another user's file",
     [](const std::string &p) {
       Spit(p, "k=1\n");
       (void)chown(p.c_str(), 1000, 1000);
       chmod(p.c_str(), 0644);
     },
     false},
    {"root's file the group may write", [](const std::string &p) { Spit(p, "k=1\n"); chmod(p.c_str(), 0664); }, false},
    {"root's file others may write", [](const std::string &p) { Spit(p, "k=1\n"); chmod(p.c_str(), 0646); }, false},
    {"root's file with a second link",
     [](const std::string &p) {
       Spit("/tmp/.hard.target", "k=1\n");
       chmod("/tmp/.hard.target", 0644);
       (void)link("/tmp/.hard.target", p.c_str());
     },
     false},
    {"a link to root's file",
     [](const std::string &p) {
       Spit("/etc/soft.target", "k=1\n");
       chmod("/etc/soft.target", 0644);
       (void)symlink("/etc/soft.target", p.c_str());
     },
     false},
    {"a FIFO (nobody writes it)", [](const std::string &p) { (void)mkfifo(p.c_str(), 0644); }, false},
    {"a folder", [](const std::string &p) { (void)mkdir(p.c_str(), 0755); }, false},
    {"root's file beyond the size bound",
     [](const std::string &p) {
       Spit(p, "k=1\n");
       chmod(p.c_str(), 0644);
       (void)truncate(p.c_str(), UPDT_TMP_MARKER_MAX + 1);
     },
     false},
    {"root's file at the size bound",
     [](const std::string &p) {
       Spit(p, "k=1\n");
       chmod(p.c_str(), 0644);
       (void)truncate(p.c_str(), UPDT_TMP_MARKER_MAX);
     },
     true},
};

TEST(TmpMarker, CountsOnlyWhenRootsOwnAndBounded) {
  const std::string path = "/tmp/.test.marker";
  for (const Plant &pl : kPlants) {
    Rm(path);
    Rm("/tmp/.hard.target");
    pl.make(path);
    struct stat planted;
    ASSERT_EQ(lstat(path.c_str(), &planted), 0) << pl.what;
    EXPECT_EQ(UPDTTmpMarkerExists(path.c_str()), pl.counts ? 1 : 0) << pl.what;
    char value[16] = "";
    int got = UPDTTmpMarkerGetKeyValue(path.c_str(), "k", value, sizeof(value));
    if (pl.counts) {
      EXPECT_EQ(got, 2) << pl.what;
      EXPECT_STREQ(value, "1") << pl.what;
    } else {
      EXPECT_EQ(got, 0) << pl.what;
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN) << pl.what;
    }
  }
  Rm(path);
  EXPECT_EQ(UPDTTmpMarkerExists(path.c_str()), 0) << "nothing there";
  Rm("/tmp/.hard.target");
}

// The updater's own markers: whatever stands at the name is replaced by a
// root file (a FIFO is never opened, a link never followed), and root's own
// marker is kept as it is.
TEST(TmpMarker, CreateReplacesAnythingButRootsOwn) {
  const std::string path = "/tmp/.test.made";
  for (const Plant &pl : kPlants) {
    Rm(path);
    Rm("/tmp/.hard.target");
    Spit("/etc/soft.target", "keep\n");
    pl.make(path);
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0) << pl.what;
    const std::string target = Slurp("/etc/soft.target");
    ASSERT_EQ(UPDTTmpMarkerCreate(path.c_str()), 0) << pl.what << " " << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << pl.what;
    EXPECT_TRUE(UPDTRootOwnedFile(st)) << pl.what;
    if (pl.counts) {
      EXPECT_EQ(st.st_ino, before.st_ino) << pl.what << " kept";
    } else {
      EXPECT_NE(st.st_ino, before.st_ino) << pl.what << " replaced";
    }
    EXPECT_EQ(UPDTTmpMarkerExists(path.c_str()), 1) << pl.what;
    EXPECT_EQ(Slurp("/etc/soft.target"), target) << pl.what << ": a link's target is untouched";
  }
  Rm(path);
  Rm("/tmp/.hard.target");
  Rm("/etc/soft.target");
}

// A folder at a fixed name goes with everything in it; links in it are
// removed, never followed; a mount below it is never entered.
TEST(TmpNameClear, FolderTreesGoWithoutFollowingLinks) {
  const std::string top = "/tmp/.test.clear";
  Rm(top);
  Spit("/etc/outside", "outside\n");
  ASSERT_TRUE(RunArgs({"/bin/mkdir", "-p", top + "/a/b/c"}));
  Spit(top + "/a/f", "x\n");
  ASSERT_TRUE(RunArgs({"/bin/ln", "-s", "/etc", top + "/a/b/etc"}));
  ASSERT_TRUE(RunArgs({"/bin/ln", "-s", "/etc/outside", top + "/a/b/c/o"}));
  ASSERT_TRUE(RunArgs({"/usr/bin/mkfifo", top + "/a/p"}));
  ASSERT_TRUE(RunArgs({"/bin/chown", "-R", "1000", top}));
  EXPECT_EQ(UPDTTmpNameClear(top.c_str()), 0);
  struct stat st;
  EXPECT_NE(lstat(top.c_str(), &st), 0);
  EXPECT_EQ(Slurp("/etc/outside"), "outside\n");
  // A mount inside (a user can mount FUSE on his own folder): never
  // entered; the folder is moved aside within /tmp and the name is free.
  ASSERT_TRUE(RunArgs({"/bin/mkdir", "-p", top + "/m"}));
  ASSERT_TRUE(RunArgs({"/bin/mount", "-t", "tmpfs", "none", top + "/m"}));
  Spit(top + "/m/y", "y\n");
  EXPECT_EQ(UPDTTmpNameClear(top.c_str()), 0);
  EXPECT_NE(lstat(top.c_str(), &st), 0);
  EXPECT_EQ(std::system("test \"$(cat /tmp/.updater-removed.*/m/y)\" = y"), 0)
      << "nothing removed on the other file system";
  ASSERT_EQ(std::system("umount /tmp/.updater-removed.*/m && rm -rf /tmp/.updater-removed.*"), 0);
  // Too deep to walk: moved aside, the name is free.
  std::string deep = top;
  for (int i = 0; i < 80; ++i) deep += "/d";
  ASSERT_TRUE(RunArgs({"/bin/mkdir", "-p", deep}));
  EXPECT_EQ(UPDTTmpNameClear(top.c_str()), 0);
  EXPECT_NE(lstat(top.c_str(), &st), 0);
  Rm("/etc/outside");
  ASSERT_EQ(std::system("rm -rf /tmp/.updater-removed.*"), 0);
}

// The named files root writes for other programs (progress, message,
// reason, dump script) are made afresh whatever another user left there.
TEST(TmpNameClear, StateFileWrittenOverAFolder) {
  Rm(UPDT_PROGRESS_FILE);
  ASSERT_EQ(std::system("mkdir -p /tmp/update.progress/x && chown -R 1000 /tmp/update.progress"), 0);
  EXPECT_EQ(UPDTProgressWrite('A', -16), 0);
  EXPECT_EQ(Slurp(UPDT_PROGRESS_FILE), "A:-16:      ");
  struct stat st;
  ASSERT_EQ(lstat(UPDT_PROGRESS_FILE, &st), 0);
  EXPECT_TRUE(UPDTRootOwnedFile(st));
}

TEST(Scratch, HasNoName) {
  int fd = UPDTScratchFileOpen("/tmp/checksum.kest.tmp");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  char buf[4] = "";
  ASSERT_EQ(pread(fd, buf, 3, 0), 3);
  EXPECT_STREQ(buf, "abc");
  struct stat st;
  EXPECT_NE(lstat("/tmp/checksum.kest.tmp", &st), 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

// The update patch directory and every folder above it.
TEST(PatchDir, RootsAloneOrRefused) {
  struct {
    const char *setup;  // shell, run in a fresh /srv/p/patch (root's, 0755)
    const char *dir;    // the directory checked
    bool trusted;
  } cases[] = {
      {"", "/srv/p/patch", true},
      {"chmod 775 /srv/p/patch", "/srv/p/patch", true},  // group 0 may write
      {"chgrp 1000 /srv/p/patch && chmod 775 /srv/p/patch", "/srv/p/patch", false},
      {"chmod 757 /srv/p/patch", "/srv/p/patch", false},
      {"chmod 1777 /srv/p/patch", "/srv/p/patch", false},  // sticky does not keep new names out
      {"chown 1000 /srv/p/patch", "/srv/p/patch", false},
      {"chown 1000 /srv/p", "/srv/p/patch", false},
      {"chmod 777 /srv/p", "/srv/p/patch", false},
      {"chmod 1777 /srv/p", "/srv/p/patch", true},  // a sticky folder above, like /tmp
      {"chmod 1777 /srv/p && chown 1000 /srv/p/patch", "/srv/p/patch", false},
      {"ln -s /srv/p/patch /srv/p/link", "/srv/p/link", false},
      {"", "/srv/p/../p/patch", false},
      {"", "srv/p/patch", false},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(std::system("rm -rf /srv/p && mkdir -p /srv/p/patch && chmod 755 /srv /srv/p /srv/p/patch && "
                          "chown 0:0 /srv /srv/p /srv/p/patch"),
              0);
    ASSERT_EQ(std::system(c.setup), 0) << c.setup;
    ASSERT_EQ(chdir("/srv/p/patch"), 0);
    EXPECT_EQ(UPDTPatchDirTrusted(c.dir), c.trusted) << c.setup << " " << c.dir;
    ASSERT_EQ(chdir("/"), 0);
  }
  // Not the working directory.
  ASSERT_EQ(std::system("rm -rf /srv/p && mkdir -p /srv/p/patch /srv/p/other && chmod 755 /srv/p/patch"), 0);
  ASSERT_EQ(chdir("/srv/p/other"), 0);
  EXPECT_FALSE(UPDTPatchDirTrusted("/srv/p/patch"));
  ASSERT_EQ(chdir("/"), 0);
  Rm("/srv/p");
}

}  // namespace
