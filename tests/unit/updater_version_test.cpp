// Version records of the system and the patch, and their comparison.
#include "sim_syslog.h"
#include "test_files.h"
#include "updt_version.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using testutil::Slurp;

// Creates the parent folder with mkdir -p through the shell. It then unlinks whatever file or link
// was at path, so the stream creates a fresh regular file and never writes through a symlink left
// there, writes content in binary, and sets mode last. ASSERT_EQ only returns from this helper, so
// the calling test goes on after a failed mkdir.
void Put(const std::string &path, const std::string &content, mode_t mode = 0644) {
  // Everything before the last slash; every path passed here holds one, e.g. '/tmp/update.message'
  // gives '/tmp'.
  std::string dir = path.substr(0, path.rfind('/'));
  std::string cmd = "mkdir -p '" + dir + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << content;
  // The mode is set after writing, so a restrictive mode such as 0044 in UnusableVersionFile still
  // gets kPatch written first.
  chmod(path.c_str(), mode);
}

// True when any line contains a match of the ECMAScript pattern re. Because regex_search matches
// anywhere in a line, callers pin whole lines with ^ and $ where they need to.
bool Has(const std::vector<std::string> &lines, const std::string &re) {
  std::regex r(re);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return std::regex_search(l, r); });
}

// --- comparison --------------------------------------------------------------

UpdtSystemVersion Sys(int major, int minor, int build, const char *product = "") {
  // The whole record is zeroed first, so fields not set here, such as buildphase, are 0 and every
  // char array is terminated.
  UpdtSystemVersion s;
  std::memset(&s, 0, sizeof(s));
  s.majorversion = major;
  s.minorversion = minor;
  // Folds minor with % 100, the same way the reader builds release: Sys(6, 105, ...) gives 605 and
  // Sys(6, 12, ...) gives 612.
  s.release = major * 100 + minor % 100;
  s.buildnumber = build;
  std::snprintf(s.productversion, sizeof(s.productversion), "%s", product);
  // unique and os_name are fixed, the same for every case.
  std::snprintf(s.unique, sizeof(s.unique), "kest_x86_64_ds");
  std::snprintf(s.os_name, sizeof(s.os_name), "KOS");
  return s;
}

// Minor is always 0, so release is major*100, e.g. Patch(7, 40000) gives 700; the product string
// defaults to '7.0'.
UpdtPatchVersion Patch(int major, int build, const char *product = "7.0") {
  UpdtPatchVersion p;
  std::memset(&p, 0, sizeof(p));
  p.majorversion = major;
  p.minorversion = 0;
  p.release = major * 100;
  p.buildnumber = build;
  std::snprintf(p.productversion, sizeof(p.productversion), "%s", product);
  return p;
}

// One row of the comparison table: inputs for Sys and Patch, the network and fromDisk flags, the
// expected return and err, and the sentence expected in the message file, or nullptr when no file
// may be written.
struct CheckCase {
  const char *name;
  int sysMajor, sysMinor, sysBuild;
  int patchMajor, patchBuild;
  int network, fromDisk;
  int rc, err;             // err 0: accepted
  const char *sentence;    // extramsg for code 20
};

// As the rows show, an equal build is refused with err 10 unless network or fromDisk is set, and
// an older patch build gets 10 even with both flags. Sentence rows give err 20 whatever fromDisk
// is, but network=1 skips them. Major 1 on either side gives 13 before any build test. The
// sentence depends on release and build: release 500 with build 5564 is sent to 5.2-5565, while
// build 5565 is sent to 6.0-7321.
const CheckCase kCheckCases[] = {
    {"same build, ordinary update", 6, 2, 7321, 7, 7321, 0, 0, -1, 10, nullptr},
    {"same build, network install", 6, 2, 7321, 7, 7321, 1, 0, 0, 0, nullptr},
    {"same build, system on disk", 6, 2, 7321, 7, 7321, 0, 1, 0, 0, nullptr},
    {"older patch, network install", 6, 2, 7321, 7, 7320, 1, 0, -1, 10, nullptr},
    {"older patch, system on disk", 6, 2, 30000, 7, 29999, 1, 1, -1, 10, nullptr},
    {"newer patch, ordinary update", 6, 2, 7321, 7, 7322, 0, 0, 0, 0, nullptr},
    {"build 7320", 6, 2, 7320, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 6.0-7321 first."},
    {"build 7320 on disk", 6, 2, 7320, 7, 40000, 0, 1, -1, 20, "Please upgrade to KOS 6.0-7321 first."},
    {"release 403 build 3000", 4, 3, 3000, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 5.0 first."},
    {"release 500 build 5564", 5, 0, 5564, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 5.2-5565 first."},
    {"release 500 build 5565", 5, 0, 5565, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 6.0-7321 first."},
    {"release 612 build 5000", 6, 12, 5000, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 5.2-5565 first."},
    {"release 200", 2, 0, 1000, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 2.1 first."},
    {"release 201", 2, 1, 1000, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 4.3 first."},
    {"release 402", 4, 2, 1000, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 4.3 first."},
    {"release 499", 4, 99, 1000, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 5.0 first."},
    {"release 605 (minor 105)", 6, 105, 6000, 7, 40000, 0, 0, -1, 20, "Please upgrade to KOS 6.0-7321 first."},
    {"network install skips the limit", 5, 0, 5000, 7, 40000, 1, 0, 0, 0, nullptr},
    {"network install, older patch", 5, 0, 5000, 7, 4000, 1, 0, -1, 10, nullptr},
    {"system major 1", 1, 0, 40000, 7, 50000, 0, 0, -1, 13, nullptr},
    {"patch major 1", 6, 2, 40000, 1, 50000, 0, 0, -1, 13, nullptr},
    {"major 1 before the build limit", 1, 0, 100, 7, 50000, 0, 0, -1, 13, nullptr},
    {"major 1 before the build test", 6, 2, 40000, 1, 100, 1, 1, -1, 13, nullptr},
};

// For each row, checks the return value and err, then the message file and the log lines that the
// row implies.
TEST(VersionCheck, TableOfCases) {
  for (const CheckCase &c : kCheckCases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a message file, so the checks below see only what this row wrote.
    unlink("/tmp/update.message");
    UpdtSystemVersion sys = Sys(c.sysMajor, c.sysMinor, c.sysBuild);
    UpdtPatchVersion patch = Patch(c.patchMajor, c.patchBuild);
    simlog::Capture log;
    int err = 0;
    EXPECT_EQ(UPDTVersionCheck(&sys, &patch, c.network, c.fromDisk, &err), c.rc);
    EXPECT_EQ(err, c.err);
    auto lines = log.Lines();
    if (c.sentence != nullptr) {
      // The file must hold exactly one extramsg line. The log must carry orgKOSVersion with the
      // release, e.g. 403 for Sys(4, 3, ...), and no build-number line.
      EXPECT_EQ(Slurp("/tmp/update.message"), std::string("extramsg=\"") + c.sentence + "\"\n");
      EXPECT_TRUE(Has(lines, "^updater:\\d+ orgKOSVersion=" + std::to_string(sys.release) + "$"));
      EXPECT_FALSE(Has(lines, "orgBuildNumber"));
    } else {
      // Rows without a sentence must not create the file at all.
      EXPECT_NE(access("/tmp/update.message", F_OK), 0);
      EXPECT_FALSE(Has(lines, "orgKOSVersion"));
    }
    // err 13 rows log the two major versions instead of builds. Every other row outside err 20,
    // accepted or refused, logs both build numbers.
    if (c.err == 13) {
      EXPECT_TRUE(Has(lines, "^updater:\\d+ orgMajorVersion=" + std::to_string(c.sysMajor) +
                                 ", patch version: " + std::to_string(c.patchMajor) + "$"));
      EXPECT_FALSE(Has(lines, "orgBuildNumber"));
    } else if (c.err != 20) {
      EXPECT_TRUE(Has(lines, "^updater:\\d+ orgBuildNumber = " + std::to_string(c.sysBuild) +
                                 ", newBuildNumber=" + std::to_string(c.patchBuild) + "$"));
    }
  }
}

// A message file that already holds other keys keeps them in order, and only the extramsg value is
// replaced: for release 403 it becomes 'Please upgrade to KOS 5.0 first.'.
TEST(VersionCheck, SentenceReplacesOnlyExtramsgInTheMessageFile) {
  Put("/tmp/update.message", "lang=\"enu\"\nextramsg=\"old\"\n");
  UpdtSystemVersion sys = Sys(4, 3, 3000);
  UpdtPatchVersion patch = Patch(7, 40000);
  int err = 0;
  EXPECT_EQ(UPDTVersionCheck(&sys, &patch, 0, 0, &err), -1);
  EXPECT_EQ(err, 20);
  EXPECT_EQ(Slurp("/tmp/update.message"), "lang=\"enu\"\nextramsg=\"Please upgrade to KOS 5.0 first.\"\n");
}

// A symlink at the message path, live or dangling, must not lead the writer to change or create
// the file it points to. Afterwards the path must be a regular file holding only the new line.
// Writing into /etc needs root.
TEST(VersionCheck, PlantedLinkAtTheMessageFileIsNotWrittenThrough) {
  Put("/etc/precious", "keep me\n");
  unlink("/tmp/update.message");
  ASSERT_EQ(symlink("/etc/precious", "/tmp/update.message"), 0);
  UpdtSystemVersion sys = Sys(5, 0, 5564);
  UpdtPatchVersion patch = Patch(7, 40000);
  int err = 0;
  EXPECT_EQ(UPDTVersionCheck(&sys, &patch, 0, 0, &err), -1);
  EXPECT_EQ(err, 20);
  EXPECT_EQ(Slurp("/etc/precious"), "keep me\n");
  struct stat st;
  ASSERT_EQ(lstat("/tmp/update.message", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Slurp("/tmp/update.message"), "extramsg=\"Please upgrade to KOS 5.2-5565 first.\"\n");
  // A dangling link must not make root create its target either.
  unlink("/tmp/update.message");
  ASSERT_EQ(symlink("/etc/created-by-root", "/tmp/update.message"), 0);
  // err still holds 20 from the first call; only the return value and the target's absence are
  // checked here.
  EXPECT_EQ(UPDTVersionCheck(&sys, &patch, 0, 0, &err), -1);
  EXPECT_NE(access("/etc/created-by-root", F_OK), 0);
}

TEST(VersionCheck, FailedSentenceWriteIsLoggedAndTheCodeStays) {
  // A folder another user left at the name would just be removed: only a
  // mount there (which only root can make) keeps the name from the writer.
  unlink("/tmp/update.message");
  ASSERT_EQ(mkdir("/tmp/update.message", 0755), 0);
  // Mounting a tmpfs needs root. The umount and rmdir at the end free the name for later tests.
  ASSERT_EQ(mount("none", "/tmp/update.message", "tmpfs", 0, nullptr), 0);
  UpdtSystemVersion sys = Sys(6, 0, 7000);
  UpdtPatchVersion patch = Patch(7, 40000);
  simlog::Capture log;
  int err = 0;
  EXPECT_EQ(UPDTVersionCheck(&sys, &patch, 0, 0, &err), -1);
  EXPECT_EQ(err, 20);
  // The check still returns -1 with err 20 when the sentence cannot be written. The log line must
  // give a four-digit upper-case hex code and a file:line.
  EXPECT_TRUE(Has(log.Lines(), "^updater:\\d+ Failed to VLIBCFileSetKeyValue\\[0x[0-9A-F]{4} [^ :]+:\\d+\\]$"));
  umount("/tmp/update.message");
  rmdir("/tmp/update.message");
}

// An accepted check appends one line to /var/log/kestupdate.log: a 'YYYY/MM/DD hh:mm:ss' stamp, a
// tab and the upgrade text. With a product string the old version is product.build, e.g.
// '6.2.23739'; without one it is major.minor.phase.build, e.g. '6.2.3.23739' for phase 3.
TEST(VersionCheck, AcceptanceWritesTheUpdateLogLine) {
  struct {
    const char *product;
    int phase;
    const char *line;
  } cases[] = {
      {"6.2", 0, "Upgrade from version 6.2.23739 to version 7.0.41890"},
      {"", 0, "Upgrade from version 6.2.0.23739 to version 7.0.41890"},
      {"", 3, "Upgrade from version 6.2.3.23739 to version 7.0.41890"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Removed first, so the match below covers exactly one appended line.
    unlink("/var/log/kestupdate.log");
    UpdtSystemVersion sys = Sys(6, 2, 23739, c.product);
    sys.buildphase = c.phase;
    UpdtPatchVersion patch = Patch(7, 41890, "7.0");
    int err = 0;
    EXPECT_EQ(UPDTVersionCheck(&sys, &patch, 0, 0, &err), 0);
    EXPECT_EQ(err, 0);
    std::string log = Slurp("/var/log/kestupdate.log");
    // Dots in the expected text are escaped so they match only literal dots.
    EXPECT_TRUE(std::regex_match(log, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\t" +
                                                 std::regex_replace(c.line, std::regex("\\."), "\\.") + "\\n")))
        << log;
  }
}

// An equal build on an ordinary update is refused, and the update log must then not exist.
TEST(VersionCheck, RefusalWritesNoUpdateLogLine) {
  unlink("/var/log/kestupdate.log");
  UpdtSystemVersion sys = Sys(6, 2, 23739);
  UpdtPatchVersion patch = Patch(7, 23739);
  int err = 0;
  EXPECT_EQ(UPDTVersionCheck(&sys, &patch, 0, 0, &err), -1);
  EXPECT_NE(access("/var/log/kestupdate.log", F_OK), 0);
}

// A null system or patch record returns -1 and leaves err at 77; a null err pointer also returns
// -1. Each of the three calls logs 'bad parameters' once.
TEST(VersionCheck, MissingArgumentsLeaveErrAlone) {
  UpdtSystemVersion sys = Sys(6, 2, 23739);
  UpdtPatchVersion patch = Patch(7, 30000);
  simlog::Capture log;
  int err = 77;
  EXPECT_EQ(UPDTVersionCheck(nullptr, &patch, 0, 0, &err), -1);
  EXPECT_EQ(UPDTVersionCheck(&sys, nullptr, 0, 0, &err), -1);
  EXPECT_EQ(err, 77);
  EXPECT_EQ(UPDTVersionCheck(&sys, &patch, 0, 0, nullptr), -1);
  auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string &l) { return std::regex_match(l, std::regex("updater:\\d+ bad parameters")); }),
            3);
}

// --- system record -----------------------------------------------------------

const char kVersion[] =
    "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"23739\"\n"
    "productversion=\"6.2\"\nsmallfixnumber=\"0\"\n";
// The os_name 'KOSX' shows that a given name is kept rather than replaced by the default.
const char kInfo[] = "unique=\"kest_x86_64_ds\"\nos_name=\"KOSX\"\n";

// Writes VERSION and kestinfo.conf under root/etc.defaults, the two files UPDTSystemVersionRead
// builds the record from.
void System(const std::string &root, const std::string &version, const std::string &info) {
  Put(root + "/etc.defaults/VERSION", version);
  Put(root + "/etc.defaults/kestinfo.conf", info);
}

// Quotes are stripped from values, and release is major*100+minor, 602 here.
TEST(SystemVersionRead, FullRecord) {
  System("/tmpRoot", kVersion, kInfo);
  UpdtSystemVersion rec;
  std::memset(&rec, 0, sizeof(rec));
  int err = 0;
  ASSERT_EQ(UPDTSystemVersionRead("/tmpRoot", &rec, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(rec.majorversion, 6);
  EXPECT_EQ(rec.minorversion, 2);
  EXPECT_EQ(rec.release, 602);
  EXPECT_EQ(rec.buildnumber, 23739);
  EXPECT_EQ(rec.buildphase, 0);
  EXPECT_STREQ(rec.productversion, "6.2");
  EXPECT_STREQ(rec.unique, "kest_x86_64_ds");
  EXPECT_STREQ(rec.os_name, "KOSX");
}

// The rows show lenient parsing: minor 105 folds to release 605, a non-numeric buildphase such as
// 'x' or 'hotfix' becomes 0, and leading digits are taken from '1x' and '123abc'. Spaces inside
// quotes are accepted, a missing productversion gives an empty string, and a missing, empty or
// 'toolongname' os_name falls back to 'KOS'.
TEST(SystemVersionRead, FieldConversions) {
  struct {
    const char *version;
    const char *info;
    int release, build, phase;
    const char *product, *os;
  } cases[] = {
      {"majorversion=6\nminorversion=12\nbuildphase=2\nbuildnumber=41890\n", "unique=u\n", 612, 41890, 2, "", "KOS"},
      {"majorversion=6\nminorversion=105\nbuildphase=x\nbuildnumber=41890\n", "unique=u\nos_name=\"\"\n", 605, 41890,
       0, "", "KOS"},
      {"majorversion=7\nminorversion=0\nbuildphase=\"hotfix\"\nbuildnumber=\"9\"\nproductversion=7.0\n",
       "unique=u\nos_name=toolongname\n", 700, 9, 0, "7.0", "KOS"},
      {"majorversion=\" 3 \"\nminorversion=1x\nbuildphase=16\nbuildnumber=123abc\n", "unique=u\nos_name=KOS\n", 301,
       123, 16, "", "KOS"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.version);
    // The root is '/', so these files land in the machine's own /etc.defaults.
    System("/", c.version, c.info);
    UpdtSystemVersion rec;
    std::memset(&rec, 0, sizeof(rec));
    int err = 0;
    ASSERT_EQ(UPDTSystemVersionRead("/", &rec, &err), 0);
    EXPECT_EQ(rec.release, c.release);
    EXPECT_EQ(rec.buildnumber, c.build);
    EXPECT_EQ(rec.buildphase, c.phase);
    EXPECT_STREQ(rec.productversion, c.product);
    EXPECT_STREQ(rec.os_name, c.os);
  }
}

// Each row leaves out or spoils one input. A kestinfo.conf without unique, or with no file at all,
// gives err 8, and every VERSION problem gives err 6. A nine-digit build or a five-digit major
// fails while being read. A build of 0 or 'abc', or major 0, passes reading but fails the later
// check, whose log echoes the raw build text followed by major and minor.
TEST(SystemVersionRead, Failures) {
  struct {
    const char *version;
    const char *info;
    int err;
    const char *line;  // regex of the log line
  } cases[] = {
      {kVersion, "os_name=KOS\n", 8, "^updater_util:\\d+ fail to read company in /tmpRoot//etc\\.defaults/kestinfo\\.conf$"},
      {kVersion, nullptr, 8, "fail to read company in /tmpRoot//etc\\.defaults/kestinfo\\.conf$"},
      {"minorversion=2\nbuildphase=0\nbuildnumber=23739\n", kInfo, 6,
       "^updater_util:\\d+ fail to read major version in /tmpRoot//etc\\.defaults/VERSION$"},
      {"majorversion=6\nbuildphase=0\nbuildnumber=23739\n", kInfo, 6, "^updater_util:\\d+ fail to read minor version in "},
      {"majorversion=6\nminorversion=2\nbuildnumber=23739\n", kInfo, 6, "^updater_util:\\d+ fail to read buildphase in "},
      {"majorversion=6\nminorversion=2\nbuildphase=0\n", kInfo, 6, "^updater_util:\\d+ fail to read buildnumber in "},
      {"majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=123456789\n", kInfo, 6,
       "^updater_util:\\d+ fail to read buildnumber in "},
      {"majorversion=12345\nminorversion=2\nbuildphase=0\nbuildnumber=1\n", kInfo, 6, "fail to read major version"},
      {"majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=0\n", kInfo, 6,
       "^updater_util:\\d+ bad buildnumber or version of system in \\[/tmpRoot\\]: 0, 6, 2$"},
      {"majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=abc\n", kInfo, 6,
       "bad buildnumber or version of system in \\[/tmpRoot\\]: abc, 6, 2$"},
      {"majorversion=0\nminorversion=99\nbuildphase=0\nbuildnumber=5\n", kInfo, 6,
       "bad buildnumber or version of system in \\[/tmpRoot\\]: 5, 0, 99$"},
      {nullptr, kInfo, 6, "fail to read major version in /tmpRoot//etc\\.defaults/VERSION$"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Both files are removed first, so a nullptr row really leaves that file absent.
    unlink("/tmpRoot/etc.defaults/VERSION");
    unlink("/tmpRoot/etc.defaults/kestinfo.conf");
    if (c.version) Put("/tmpRoot/etc.defaults/VERSION", c.version);
    if (c.info) Put("/tmpRoot/etc.defaults/kestinfo.conf", c.info);
    UpdtSystemVersion rec;
    std::memset(&rec, 0, sizeof(rec));
    simlog::Capture log;
    int err = 0;
    EXPECT_EQ(UPDTSystemVersionRead("/tmpRoot", &rec, &err), -1);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(Has(log.Lines(), c.line));
  }
}

// A null record or root returns -1 and keeps err at 55; a null err pointer still returns -1.
TEST(SystemVersionRead, MissingArguments) {
  UpdtSystemVersion rec;
  int err = 55;
  EXPECT_EQ(UPDTSystemVersionRead("/", nullptr, &err), -1);
  EXPECT_EQ(UPDTSystemVersionRead(nullptr, &rec, &err), -1);
  EXPECT_EQ(err, 55);
  EXPECT_EQ(UPDTSystemVersionRead("/", &rec, nullptr), -1);
}

// --- patch record ------------------------------------------------------------

const char kPatch[] =
    "unique=\"kest_x86_64_ds\"\nproductversion=\"7.0\"\nmajorversion=\"7\"\nminorversion=\"0\"\n"
    "buildphase=\"1\"\nbuildnumber=\"41890\"\nextractsize=\"5000000000\"\npackageextractsize=\"2048\"\n"
    "indexdbextractsize=\"512\"\nkesthdpackimgextractsize=\"256\"\n";

// Returns text without every line that begins with key followed by '=', keeping the order of the
// rest. rfind(..., 0) is a prefix test, so dropping 'extractsize' leaves 'packageextractsize' in
// place.
std::string Without(const std::string &text, const std::string &key) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) out += line + "\n";
  }
  return out;
}

TEST(PatchVersionRead, FullRecord) {
  Put("/volume1/upd@te/VERSION", kPatch);
  UpdtPatchVersion rec;
  std::memset(&rec, 0, sizeof(rec));
  int err = 0;
  ASSERT_EQ(UPDTPatchVersionRead("/volume1/upd@te", &rec, &err), 0);
  EXPECT_STREQ(rec.unique, "kest_x86_64_ds");
  EXPECT_STREQ(rec.productversion, "7.0");
  EXPECT_EQ(rec.majorversion, 7);
  EXPECT_EQ(rec.minorversion, 0);
  EXPECT_EQ(rec.buildphase, 1);
  EXPECT_EQ(rec.buildnumber, 41890);
  EXPECT_EQ(rec.release, 700);
  // 5000000000 does not fit in 32 bits, so the field must hold it whole.
  EXPECT_EQ(rec.extractsize, 5000000000LL);
  EXPECT_EQ(rec.packageextractsize, 2048);
  EXPECT_EQ(rec.indexdbextractsize, 512);
  EXPECT_EQ(rec.kesthdpackimgextractsize, 256);

  // Without productversion the field is empty, and minorversion 12 moved to the end still gives
  // release 712, so key order does not matter.
  Put("/volume1/upd@te/VERSION", Without(Without(kPatch, "productversion"), "minorversion") + "minorversion=12\n");
  std::memset(&rec, 0, sizeof(rec));
  ASSERT_EQ(UPDTPatchVersionRead("/volume1/upd@te", &rec, &err), 0);
  EXPECT_STREQ(rec.productversion, "");
  EXPECT_EQ(rec.release, 712);
}

// Dropping any one key fails the read with err 7 and a single log line, except unique, which gives
// err 9 and logs nothing.
TEST(PatchVersionRead, MissingKeys) {
  struct {
    const char *key;
    int err;
    const char *line;  // nullptr: nothing logged
  } cases[] = {
      {"unique", 9, nullptr},
      {"majorversion", 7, "Fail to read new major version"},
      {"minorversion", 7, "Fail to read new minor version"},
      {"buildphase", 7, "Fail to read new build phase"},
      {"buildnumber", 7, "Fail to read new build number"},
      {"extractsize", 7, "Fail to get patch size"},
      {"packageextractsize", 7, "Fail to get package size"},
      {"indexdbextractsize", 7, "Fail to get indexdb size"},
      {"kesthdpackimgextractsize", 7, "Fail to get kesthdpack size"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.key);
    Put("/volume1/upd@te/VERSION", Without(kPatch, c.key));
    UpdtPatchVersion rec;
    std::memset(&rec, 0, sizeof(rec));
    simlog::Capture log;
    int err = 0;
    EXPECT_EQ(UPDTPatchVersionRead("/volume1/upd@te", &rec, &err), -1);
    EXPECT_EQ(err, c.err);
    auto lines = log.Lines();
    if (c.line) {
      EXPECT_TRUE(Has(lines, std::string("^updater_util:\\d+ ") + c.line + "$"));
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

// A VERSION that is missing, empty, a folder or without owner read permission ends in err 7 and
// the same 'the file [...]' log line.
TEST(PatchVersionRead, UnusableVersionFile) {
  struct {
    const char *name;
    void (*make)();
  } cases[] = {
      {"missing", [] { unlink("/volume1/upd@te/VERSION"); }},
      {"empty", [] { Put("/volume1/upd@te/VERSION", ""); }},
      {"directory",
       [] {
         unlink("/volume1/upd@te/VERSION");
         mkdir("/volume1/upd@te/VERSION", 0755);
       }},
      {"owner cannot read", [] { Put("/volume1/upd@te/VERSION", kPatch, 0044); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a folder the previous row may have made, since Put's unlink cannot remove one.
    rmdir("/volume1/upd@te/VERSION");
    c.make();
    UpdtPatchVersion rec;
    std::memset(&rec, 0, sizeof(rec));
    simlog::Capture log;
    int err = 0;
    EXPECT_EQ(UPDTPatchVersionRead("/volume1/upd@te", &rec, &err), -1);
    EXPECT_EQ(err, 7);
    EXPECT_TRUE(Has(log.Lines(), "^updater_util:\\d+ the file \\[/volume1/upd@te/VERSION\\]$"));
  }
  // Leaves no folder behind for later tests.
  rmdir("/volume1/upd@te/VERSION");
}

// A build of 0, a major of 0, or a build with no leading digit ('x1') each fail with err 7. The
// log gives build, major and minor in that order, with the build as raw text.
TEST(PatchVersionRead, InvalidRecord) {
  struct {
    const char *major, *minor, *build, *line;
  } cases[] = {
      {"7", "0", "0", "bad buildnumber or version of patch in \\[/volume1/upd@te/VERSION\\]: 0, 7, 0$"},
      {"0", "50", "100", "bad buildnumber or version of patch in \\[/volume1/upd@te/VERSION\\]: 100, 0, 50$"},
      {"7", "0", "x1", "bad buildnumber or version of patch in \\[/volume1/upd@te/VERSION\\]: x1, 7, 0$"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = Without(Without(Without(kPatch, "majorversion"), "minorversion"), "buildnumber");
    text += std::string("majorversion=") + c.major + "\nminorversion=" + c.minor + "\nbuildnumber=" + c.build + "\n";
    Put("/volume1/upd@te/VERSION", text);
    UpdtPatchVersion rec;
    std::memset(&rec, 0, sizeof(rec));
    simlog::Capture log;
    int err = 0;
    EXPECT_EQ(UPDTPatchVersionRead("/volume1/upd@te", &rec, &err), -1);
    EXPECT_EQ(err, 7);
    EXPECT_TRUE(Has(log.Lines(), std::string("^updater_util:\\d+ ") + c.line));
  }
}

}  // namespace
