// Listing of the update patch directory's files for the recovery patch.
#include "system_patch_file.h"
#include "sim_syslog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Directory every test here lists. SetUp repeats this path literally in its shell command, so the
// two must change together.
const char kDir[] = "/tmp/spf";

// Creates a one-byte regular file named exactly name inside kDir. A name such as "-rf" becomes a
// file, not an option.
void Touch(const std::string &name) { std::ofstream(std::string(kDir) + "/" + name) << "x"; }

class SystemPatchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts each test from an empty directory, so files from one test never reach the next. A
    // nonzero exit stops the test before any listing.
    ASSERT_EQ(system("rm -rf /tmp/spf && mkdir -p /tmp/spf"), 0);
  }
  // Slots filled with a guard byte, so that a write past a name shows.
  int List(size_t slots, std::vector<std::string> *out) {
    // Reserves one slot more than is offered. The call gets slots * SYSTEM_PATCH_NAME_SLOT bytes,
    // so with 32 slots the buffer has 33, and the last one is the guard that must keep every '#'.
    std::vector<char> flat((slots + 1) * SYSTEM_PATCH_NAME_SLOT, '#');
    auto names = reinterpret_cast<char(*)[SYSTEM_PATCH_NAME_SLOT]>(flat.data());
    // Reset to -1 so a call that never sets the count adds no names in the loop below.
    count_ = -1;
    int rc = SystemPatchFileGet(kDir, names, slots * SYSTEM_PATCH_NAME_SLOT, &count_);
    // guard_ is true only when the extra slot still holds nothing but '#', that is, when nothing
    // was written past the size given.
    guard_ = std::all_of(flat.begin() + slots * SYSTEM_PATCH_NAME_SLOT, flat.end(), [](char c) { return c == '#'; });
    out->clear();
    // Reads count_ names even after a failing call, so the partial list of a failure can be
    // checked too.
    for (int i = 0; i < count_; ++i) out->push_back(names[i]);
    // Sorted because directory order is unspecified. The expected lists are in byte order, so
    // uppercase names come before lowercase ones.
    std::sort(out->begin(), out->end());
    return rc;
  }
  int count_ = -1;
  bool guard_ = false;
};

TEST_F(SystemPatchFileTest, ListsRegularFilesButTheExcludedOnesLinksAndDirectories) {
  for (const char *n : {"zImage", "rd.gz", "VERSION", "-rf", "hda1.tgz", "indexdb.txz", "kesthdpack_img.txz",
                        "checksum.kest", "Quorvane.sig", "RedBoot.msys", "HDA1.TGZ"})
    Touch(n);
  ASSERT_EQ(mkdir("/tmp/spf/packages", 0755), 0);
  ASSERT_EQ(symlink("/etc/passwd", "/tmp/spf/link"), 0);
  std::vector<std::string> got;
  ASSERT_EQ(List(32, &got), 0);
  // Of the eleven files touched, six are left out by name. "HDA1.TGZ" is kept, which shows the
  // exclusion compares case-sensitively. The folder and the symbolic link are left out as well.
  EXPECT_EQ(got, (std::vector<std::string>{"-rf", "HDA1.TGZ", "VERSION", "rd.gz", "zImage"}));
  EXPECT_EQ(count_, 5);
  EXPECT_TRUE(guard_);
}

TEST_F(SystemPatchFileTest, ThirtyTwoNamesFitAndTheThirtyThirdFails) {
  for (int i = 0; i < 32; ++i) Touch("f" + std::to_string(i));
  std::vector<std::string> got;
  ASSERT_EQ(List(32, &got), 0);
  EXPECT_EQ(got.size(), 32u);
  EXPECT_TRUE(guard_);
  Touch("f32");
  simlog::Capture cap;
  // One file past 32 slots makes the call fail with -7. count_ stays at 32, nothing is written
  // past the buffer, and one log line names the function and the lack of space.
  EXPECT_EQ(List(32, &got), -7);
  EXPECT_EQ(count_, 32);
  EXPECT_TRUE(guard_);
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("system_patch_file_get:"), std::string::npos);
  EXPECT_NE(lines[0].find(" not enough space for rgszPathInfo[][]"), std::string::npos);
}

TEST_F(SystemPatchFileTest, NameOfSixtyFourCharactersFailsInsteadOfBeingCut) {
  std::string fits(63, 'a'), toolong(64, 'b');
  Touch(fits);
  std::vector<std::string> got;
  // A 63-character name fits in a single slot.
  ASSERT_EQ(List(1, &got), 0);
  EXPECT_EQ(got, std::vector<std::string>{fits});
  EXPECT_TRUE(guard_);
  Touch(toolong);
  simlog::Capture cap;
  // Adding a 64-character name makes the call return -7 and log that name, instead of storing it
  // cut short.
  EXPECT_EQ(List(32, &got), -7);
  EXPECT_TRUE(guard_);
  // Any names stored before the failure can only be the 63-character one. The longer name never
  // appears, whole or cut.
  for (const auto &n : got) EXPECT_EQ(n, fits);
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(toolong), std::string::npos);
}

TEST_F(SystemPatchFileTest, BadArgumentsAndMissingDirectory) {
  char names[2][SYSTEM_PATCH_NAME_SLOT];
  int count = 0;
  simlog::Capture cap;
  // Each null argument returns -1 and logs one line, three lines in all, before the missing
  // directory adds the fourth.
  EXPECT_EQ(SystemPatchFileGet(nullptr, names, sizeof(names), &count), -1);
  EXPECT_EQ(SystemPatchFileGet(kDir, nullptr, sizeof(names), &count), -1);
  EXPECT_EQ(SystemPatchFileGet(kDir, names, sizeof(names), nullptr), -1);
  // A directory that cannot be opened returns -5, which is distinct from the -1 of a bad argument.
  EXPECT_EQ(SystemPatchFileGet("/tmp/spf/none", names, sizeof(names), &count), -5);
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("parameter cannot be NULL"), std::string::npos);
  EXPECT_NE(lines[3].find("failed to open /tmp/spf/none directory"), std::string::npos);
}

}  // namespace
