// Mounted file system information, directory paths and serial numbers. Runs
// inside the simulator: mounts tmpfs and ext2 loop images of its own, writes
// /proc/sys/kernel (the simulator's private tmpfs).
#include "fs_info_internal.h"
#include "test_files.h"

#include <keststorage.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The simulator is recognised by its /sim/out directory. Outside it, every fixture below skips
// instead of mounting or writing on the host.
bool InSimulator() { return access("/sim/out", F_OK) == 0; }

// Records each tmpfs it mounts so that TearDown can detach all of them, even when a test fails
// part way.
class Mounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InSimulator()) GTEST_SKIP() << "mounts only inside the simulator";
  }
  void TearDown() override {
    // Detaches in reverse order of mounting, so a mount stacked on the same path (the second
    // /volume8 below) comes off before the one underneath. MNT_DETACH lets the unmount go through
    // even while the mount is busy.
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  // The source string becomes the device name that the mount table reports, which the tests
  // compare with szDevice. If mkdir fails on an existing directory, that is ignored. ASSERT_EQ
  // returns only from this helper, and the path is recorded only after a successful mount.
  void Tmpfs(const std::string &path, const char *opts, const char *source = "t") {
    mkdir(path.c_str(), 0755);
    ASSERT_EQ(mount(source, path.c_str(), "tmpfs", 0, opts), 0) << path << ": " << strerror(errno);
    mounted_.push_back(path);
  }
  std::vector<std::string> mounted_;
};

// Frees its FS_INFO when the test scope ends, including after a failed ASSERT and when nothing was
// filled.
struct OwnInfo {
  FS_INFO *p = nullptr;
  ~OwnInfo() { FSInfoFree(p); }
};

TEST_F(Mounts, InfoOfAMountPointAndOfAPlainDirectory) {
  Tmpfs("/volume7", "size=2048k");
  OwnInfo info;
  // As checked here, FSInfoGet returns 1 for a mount point, 0 for a directory that is not one (and
  // writes nullptr), and -1 for a null path.
  ASSERT_EQ(FSInfoGet("/volume7", &info.p), 1);
  ASSERT_NE(info.p, nullptr);
  EXPECT_STREQ(info.p->szPath, "/volume7");
  EXPECT_STREQ(info.p->szDevice, "t");
  EXPECT_EQ(info.p->state, FS_STATE_RW);
  EXPECT_EQ(info.p->fsType, FS_TYPE_EXT3) << "tmpfs is classed by its magic";
  // The size=2048k option gives 2048 * 1024 = 2097152 total bytes, matched exactly.
  EXPECT_EQ(info.p->ullTotalBytes, 2048u * 1024u);
  EXPECT_GT(info.p->ullAvailBytes, 0u);
  EXPECT_GT(info.p->ullTotalInodes, 0u);
  mkdir("/volume7/sub", 0755);
  OwnInfo none;
  // Seeds the output with a non-null value, so the test can see that the not-a-mount-point path
  // writes nullptr rather than leaving the output alone.
  none.p = reinterpret_cast<FS_INFO *>(0x1);
  EXPECT_EQ(FSInfoGet("/volume7/sub", &none.p), 0);
  EXPECT_EQ(none.p, nullptr);
  EXPECT_EQ(FSInfoGet(nullptr, &none.p), -1);
}

TEST_F(Mounts, StateFromMountOptions) {
  Tmpfs("/volume8", "size=512k");
  // The read-only remount changes only the mount options, and they must show up as FS_STATE_RO.
  ASSERT_EQ(mount("t", "/volume8", "tmpfs", MS_REMOUNT | MS_RDONLY, "size=512k"), 0);
  OwnInfo info;
  ASSERT_EQ(FSInfoGet("/volume8", &info.p), 1);
  EXPECT_EQ(info.p->state, FS_STATE_RO);
}

TEST_F(Mounts, GetAllFillsSlotsInRequestOrder) {
  Tmpfs("/volume7", "size=1024k");
  Tmpfs("/volume8", "size=2048k", "first");
  // A second mount over /volume8 comes later in the table: the slot keeps
  // the first entry's device.
  Tmpfs("/volume8", "size=4096k", "second");
  VLIBCSzList *list = VLIBCSzListAlloc(1024);
  ASSERT_NE(list, nullptr);
  // The requests are /volume8, an unmounted path, and /volume7 twice. The result has one slot per
  // request in this order, so index 1 stays null and so does the duplicate at index 3.
  for (const char *p : {"/volume8", "/nonexistent", "/volume7", "/volume7"}) VLIBCSzListPush(&list, p);
  FS_INFO **all = nullptr;
  // n counts filled slots, not requests: here slots 0 and 2, giving 2.
  int n = FSInfoGetAll(list, &all);
  // /volume7 is requested twice but mounted once: one mount entry fills one slot.
  ASSERT_EQ(n, 2);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(all[0], nullptr);
  EXPECT_STREQ(all[0]->szDevice, "first");
  EXPECT_EQ(all[1], nullptr);
  ASSERT_NE(all[2], nullptr);
  EXPECT_STREQ(all[2]->szPath, "/volume7");
  EXPECT_EQ(all[3], nullptr);
  // Frees every slot, null ones included, and then the array itself with free.
  for (int i = 0; i < 4; ++i) FSInfoFree(all[i]);
  free(all);
  VLIBCSzListFree(list);
  // The same non-null seed, here showing that the null-list error also clears the output.
  FS_INFO **none = reinterpret_cast<FS_INFO **>(0x1);
  EXPECT_EQ(FSInfoGetAll(nullptr, &none), -1);
  EXPECT_EQ(none, nullptr);
}

// Every mount point: an ext3 file system of 1 MiB.
int Ext3StatFs(const char *, struct statfs *buf) {
  // Ignores the path, so the slots depend only on the table text. 256 blocks of 4096 bytes give
  // 1048576 bytes.
  std::memset(buf, 0, sizeof(*buf));
  buf->f_type = 0xEF53;
  buf->f_bsize = 4096;
  buf->f_blocks = 256;
  return 0;
}

// One scan scenario: table text in mount-table line format, the mount points requested, and the
// device expected in each slot.
struct ScanCase {
  const char *name;
  const char *table;
  std::vector<const char *> paths;
  std::vector<const char *> devices;  // per slot; nullptr: not filled
};

// Each requested mount point is looked for among all slots, whatever the
// entries before it: the search used to skip every other slot once it had
// moved on (found by fuzz_mount_table).
const ScanCase kScans[] = {
    {"mount points in table order", "a /volume1 ext4 rw 0 0\nb /volume2 ext4 rw 0 0\n",
     {"/volume1", "/volume2"}, {"a", "b"}},
    {"other entries between", "r / ext4 rw 0 0\nproc /proc proc rw 0 0\nv /volume1 ext4 rw 0 0\n",
     {"/x", "/", "/", "/volume1"}, {nullptr, "r", nullptr, "v"}},
    {"reverse order", "c /c ext4 rw 0 0\nb /b ext4 rw 0 0\na /a ext4 rw 0 0\n",
     {"/a", "/x", "/b", "/y", "/c"}, {"a", nullptr, "b", nullptr, "c"}},
    {"one entry per slot", "p /p ext4 rw 0 0\nq /p ext4 rw 0 0\n", {"/p", "/z", "/p", "/p"}, {"p", nullptr, "q", nullptr}},
};

TEST(MountTable, ScanFillsEveryRequestedMountPoint) {
  for (const ScanCase &c : kScans) {
    std::string text = c.table;
    // fmemopen needs a writable buffer, so the const table text is first copied into a
    // std::string. The unique_ptr closes the stream with fclose when the scenario ends.
    std::unique_ptr<FILE, int (*)(FILE *)> tab(fmemopen(&text[0], text.size(), "r"), fclose);
    ASSERT_NE(tab, nullptr);
    std::vector<FS_INFO *> slots(c.paths.size(), nullptr);
    // Takes the open table, the request array and its length, the output slots, and the statfs
    // function to use for each match. It returns how many slots it filled.
    int filled = keststorage::FSInfoScanTable(tab.get(), c.paths.data(), static_cast<int>(c.paths.size()),
                                              slots.data(), Ext3StatFs);
    int want = 0;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      if (c.devices[i] == nullptr) {
        EXPECT_EQ(slots[i], nullptr) << c.name << " slot " << i;
        continue;
      }
      ++want;
      ASSERT_NE(slots[i], nullptr) << c.name << " slot " << i;
      EXPECT_STREQ(slots[i]->szDevice, c.devices[i]) << c.name << " slot " << i;
      EXPECT_STREQ(slots[i]->szPath, c.paths[i]) << c.name << " slot " << i;
    }
    // filled must equal the number of expected devices. In "one entry per slot", entry p fills
    // slot 0 and entry q fills slot 2. The last /p request finds no entry left, so filled is 2.
    EXPECT_EQ(filled, want) << c.name;
    for (FS_INFO *info : slots) FSInfoFree(info);
  }
}

TEST_F(Mounts, PathEnumFiltersByPrefixAndAccess) {
  Tmpfs("/volume7", "size=512k");
  mkdir("/volumeUSB9", 0755);
  Tmpfs("/volumeUSB9/usbshare", "size=512k");
  Tmpfs("/volume8", "size=512k");
  ASSERT_EQ(mount("t", "/volume8", "tmpfs", MS_REMOUNT | MS_RDONLY, "size=512k"), 0);
  // A filter (prefix plus access flags), paths that must be listed, and paths that must not be.
  struct Case {
    FS_PATH_FILTER filter;
    std::vector<std::string> want, unwanted;
  } cases[] = {
      {{"/volume", FS_PATH_RW}, {"/volume7", "/volumeUSB9/usbshare"}, {"/volume8", "/proc"}},
      {{"/volume", FS_PATH_RO}, {"/volume8"}, {"/volume7", "/volumeUSB9/usbshare"}},
      {{"/volume", FS_PATH_RO | FS_PATH_RW}, {"/volume7", "/volume8", "/volumeUSB9/usbshare"}, {"/proc"}},
      {{nullptr, 0}, {"/volume7", "/volume8", "/proc"}, {}},
  };
  // With FS_PATH_RW alone, only writable mounts under /volume are listed, so the read-only
  // /volume8 and /proc are left out. A null prefix with no flags lists /proc as well.
  for (const Case &c : cases) {
    VLIBCSzList *list = VLIBCSzListAlloc(512);
    ASSERT_EQ(FSPathEnum(&c.filter, &list), 0);
    std::vector<std::string> got;
    for (int i = 0; i < list->count; ++i) got.push_back(VLIBCSzListGet(list, i));
    VLIBCSzListFree(list);
    // Only membership is checked. Order and any other listed mounts are not.
    for (const auto &w : c.want)
      EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w << " prefix " << (c.filter.szPrefix ? c.filter.szPrefix : "-");
    for (const auto &u : c.unwanted)
      EXPECT_EQ(std::find(got.begin(), got.end(), u), got.end()) << u;
  }
  // A null filter with a null list is refused with -1.
  EXPECT_EQ(FSPathEnum(nullptr, nullptr), -1);
}

TEST_F(Mounts, AvailSize) {
  Tmpfs("/volume7", "size=1024k");
  uint64_t before = FSGetFsAvailSize("/volume7");
  EXPECT_EQ(before, 1024u * 1024u);
  testutil::Spit("/volume7/f", std::string(256 * 1024, 'x'));
  // A fresh 1024k tmpfs reports all 1048576 bytes available. Writing 256 * 1024 = 262144 bytes
  // must lower that by exactly the same amount.
  EXPECT_EQ(FSGetFsAvailSize("/volume7"), before - 256u * 1024u);
  // A null path and a missing path both give 0, the same value as a full file system.
  EXPECT_EQ(FSGetFsAvailSize(nullptr), 0u);
  EXPECT_EQ(FSGetFsAvailSize("/no/such/path"), 0u);
}

class MkdirP : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InSimulator()) GTEST_SKIP() << "only inside the simulator";
    char tmpl[] = "/tmp/mkdirp.XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place, so base_ is taken from tmpl only after the
    // call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  std::string base_;
};

TEST_F(MkdirP, CreatesEveryComponentWithExactModeDespiteMask) {
  // A plain mkdir(0755) under umask 077 would give 0700. Expecting 0755 on every component shows
  // that an explicit mode applies despite the mask, and that the old mask comes back afterwards.
  mode_t old = umask(077);
  std::string p = base_ + "/a/b/c/";
  char *pos = nullptr;
  ASSERT_EQ(KESTFSMkdirP(p.c_str(), &pos, 0, -1, -1, 0755), 0);
  EXPECT_EQ(umask(old), 077) << "the mask is restored";
  for (const char *sub : {"/a", "/a/b", "/a/b/c"}) {
    struct stat st;
    ASSERT_EQ(stat((base_ + sub).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << sub;
  }
  // With a trailing slash, pos is left on that final '/', at index size - 1.
  EXPECT_EQ(pos, p.c_str() + p.size() - 1) << "points at the trailing slash";
}

TEST_F(MkdirP, DefaultModeFollowsTheMaskAndOwnerIsApplied) {
  // With mode -1 the mask decides: 0777 & ~027 = 0750.
  mode_t old = umask(027);
  std::string p = base_ + "/x/y";
  // uid 123 is applied. gid -1 leaves the group as the process's effective group.
  ASSERT_EQ(KESTFSMkdirP(p.c_str(), nullptr, 0, 123, -1, -1), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, 123u);
  EXPECT_EQ(st.st_gid, getegid());
}

TEST_F(MkdirP, ExistingDirectoryIsLeftAlone) {
  std::string p = base_ + "/keep";
  ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
  ASSERT_EQ(chown(p.c_str(), 42, 42), 0);
  // An existing directory keeps mode 0700 and owner 42 even though 0755 and owner 0:0 are
  // requested, so mode and owner apply only to directories the call creates.
  ASSERT_EQ(KESTFSMkdirP(p.c_str(), nullptr, 0, 0, 0, 0755), 0);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 42u);
}

TEST_F(MkdirP, FileInTheWay) {
  std::string a = base_ + "/a";
  testutil::Spit(a, "file");
  std::string p = a + "/b/c";
  char *pos = nullptr;
  errno = 0;
  // a is a regular file, so creating a/b fails with ENOTDIR. pos points just past "a", at
  // p.c_str() + a.size().
  EXPECT_EQ(KESTFSMkdirP(p.c_str(), &pos, 0, -1, -1, -1), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_DIRECTORY);
  EXPECT_EQ(pos, p.c_str() + a.size());
  errno = 0;
  // Asking for a itself fails with EEXIST, because a exists but is not a directory.
  EXPECT_EQ(KESTFSMkdirP(a.c_str(), &pos, 0, -1, -1, -1), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PATH_EXISTS);
  // With the third argument set to 1, the same request succeeds and a/b/c becomes a directory. pos
  // ends on the terminating NUL of a path with no trailing slash.
  ASSERT_EQ(KESTFSMkdirP(p.c_str(), &pos, 1, -1, -1, -1), 0);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(pos, p.c_str() + p.size());
}

TEST(MkdirPArgs, NullAndEmptyPath) {
  EXPECT_EQ(KESTFSMkdirP(nullptr, nullptr, 0, -1, -1, -1), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  // Clears the error code, so the next check cannot pass on the code left over from the null call.
  VLIBCErrSet(0, "x", 0);
  EXPECT_EQ(KESTFSMkdirP("", nullptr, 0, -1, -1, -1), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InSimulator()) GTEST_SKIP() << "/proc/sys/kernel is the simulator's own only inside it";
  }
};

TEST_F(Serial, ReadsAndCuts) {
  // kind 0 reads kest_serial and kind 1 reads kest_custom_serial. size is the buffer length. want
  // is the text up to the first NUL. badParam marks the cases expected to record
  // VLIBC_ERR_BAD_PARAMETER.
  struct Case {
    int kind;
    std::string file;
    int size;
    int rc;
    std::string want;
    bool badParam;
  } cases[] = {
      {0, "ABCDE12345\n", 36, 0, "ABCDE12345", false},
      {0, "ABCDE12345\n", 11, 0, "ABCDE12345", false},
      {0, "ABCDE12345\n", 10, 0, "", true},
      {1, "CUSTOM77", 36, 0, "CUSTOM77", false},
      {0, std::string(40, 'S'), 64, 0, std::string(35, 'S'), false},
      {0, "", 8, 0, "", false},
  };
  for (const Case &c : cases) {
    testutil::Spit(c.kind == 0 ? "/proc/sys/kernel/kest_serial" : "/proc/sys/kernel/kest_custom_serial", c.file);
    // Filling the buffer with 'z' exposes a missing terminator or a byte that was not cleared.
    std::vector<char> buf(c.size, 'z');
    VLIBCErrSet(0, "x", 0);
    EXPECT_EQ(KESTSerialNumberGet(buf.data(), c.size, c.kind), c.rc) << c.file;
    // strnlen is bounded by c.size, so a buffer with no NUL is not read past its end.
    EXPECT_EQ(std::string(buf.data(), strnlen(buf.data(), c.size)), c.want) << c.file;
    // With "ABCDE12345\n" and size 10 there is no room for the NUL. The call still returns 0 here,
    // but it records a bad parameter and leaves every byte zero. Size 11 fits the 10 characters
    // plus NUL, with the newline dropped.
    if (c.badParam) {
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
      for (char ch : buf) EXPECT_EQ(ch, '\0');
    } else {
      EXPECT_EQ(VLIBCErrGet(), 0u);
    }
  }
  // 36 bytes hold the 35-character maximum seen in the 40-'S' case, plus the NUL.
  char buf[36];
  testutil::Spit("/proc/sys/kernel/kest_serial", "F1\n");
  testutil::Spit("/proc/sys/kernel/kest_custom_serial", "C2\n");
  ASSERT_EQ(KESTSerialGet(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "F1");
  ASSERT_EQ(KESTCustomSerialGet(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "C2");
}

TEST_F(Serial, RefusedArguments) {
  char buf[8] = "keep";
  // Kind 2 is refused and the buffer keeps its text. A null buffer and a zero size are refused
  // too.
  EXPECT_EQ(KESTSerialNumberGet(buf, sizeof(buf), 2), -1);
  EXPECT_STREQ(buf, "keep");
  VLIBCErrSet(0, "x", 0);
  EXPECT_EQ(KESTSerialNumberGet(nullptr, 8, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(KESTSerialNumberGet(buf, 0, 0), -1);
  // Removing the custom serial file makes the kind 1 read fail.
  unlink("/proc/sys/kernel/kest_custom_serial");
  EXPECT_EQ(KESTSerialNumberGet(buf, sizeof(buf), 1), -1);
}

}  // namespace
