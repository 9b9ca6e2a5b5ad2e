// Volume table, volume records and volume paths (runs inside the simulator:
// it writes /run/keststorage/volumetab and the gluster settings).
#include <keststorage.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void WriteFile(const std::string &path, const std::string &text) {
  std::string dir = path.substr(0, path.rfind('/'));
  // The single quotes keep the directory as one shell word for mkdir -p. An ASSERT failure returns
  // only from this helper.
  std::string cmd = "mkdir -p '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Collects mount points in list order, so a whole list can be compared as one vector.
std::vector<std::string> Mounts(const VOL_TAB *rows) {
  std::vector<std::string> v;
  for (; rows; rows = rows->next) v.push_back(rows->szMountPoint);
  return v;
}

class VolumeTable : public ::testing::Test {
 protected:
  // Removing the table before and after each test means every test starts with no table unless it
  // writes one.
  void SetUp() override { unlink(KEST_VOLUME_TABLE_PATH); }
  void TearDown() override { unlink(KEST_VOLUME_TABLE_PATH); }
};

TEST_F(VolumeTable, MissingTableMeansNoVolumesAndLeavesOutputAlone) {
  VOL_TAB sentinel{};
  VOL_TAB *rows = &sentinel;
  EXPECT_EQ(KESTVolumeTableEnum(&rows, nullptr), 0);
  // A missing table returns 0 without touching *rows, so the sentinel address is still there.
  EXPECT_EQ(rows, &sentinel);
  EXPECT_EQ(KESTVolumeMountVolInfoEnum(0, 0), nullptr);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NONE);
  EXPECT_EQ(KESTVolumeMountVolAllEnum(0, 0xF, 0), nullptr);
}

TEST_F(VolumeTable, NullOutputIsABadParameter) {
  EXPECT_EQ(KESTVolumeTableEnum(nullptr, nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

TEST_F(VolumeTable, MalformedRowsAreSkippedAndTheRestReadInReverse) {
  // Only the lines with six fields and a known location survive: /volume1, /volume5 (tabs and
  // surrounding spaces are accepted), and the last line, which has no newline. The unknown
  // cnr-whatever still keeps its row, as VOL_CNR_OTHER.
  WriteFile(KEST_VOLUME_TABLE_PATH,
            "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
            "/dev/md3 /volume2 normal none loc-internal cnr-internal extra\n"   // seven fields
            "/dev/md4 /volume4 normal none loc-internal\n"                      // five fields
            "/dev/sdb1 /volumeSATA1/satashare normal none loc-sata cnr-other\n"  // unknown location
            "\n"
            "  /dev/md5\t\t/volume5   crashed building   loc-eunit cnr-eunit  \n"
            "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb cnr-whatever");
  VOL_TAB *rows = nullptr;
  ASSERT_EQ(KESTVolumeTableEnum(&rows, nullptr), 0);
  // The kept rows come back in reverse file order, with the last line first.
  EXPECT_EQ(Mounts(rows), (std::vector<std::string>{"/volumeUSB1/usbshare", "/volume5", "/volume1"}));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->location, static_cast<uint32_t>(VOL_LOC_USB));
  EXPECT_EQ(rows->cnrType, static_cast<uint32_t>(VOL_CNR_OTHER));
  const VOL_TAB *v5 = rows->next;
  EXPECT_STREQ(v5->szDevPath, "/dev/md5");
  EXPECT_EQ(v5->status, static_cast<uint32_t>(VOL_STATUS_CRASHED));
  EXPECT_EQ(v5->task, static_cast<uint32_t>(VOL_TASK_BUILDING));
  EXPECT_EQ(v5->location, static_cast<uint32_t>(VOL_LOC_EUNIT));
  EXPECT_EQ(v5->cnrType, static_cast<uint32_t>(VOL_CNR_EUNIT));
  const VOL_TAB *v1 = v5->next;
  EXPECT_EQ(v1->status, static_cast<uint32_t>(VOL_STATUS_NORMAL));
  EXPECT_EQ(v1->task, static_cast<uint32_t>(VOL_TASK_NONE));
  EXPECT_EQ(v1->cnrType, static_cast<uint32_t>(VOL_CNR_INTERNAL));
  VolTabListFree(rows);
}

TEST_F(VolumeTable, LongColumnsAreCutTo127) {
  std::string dev = "/dev/" + std::string(200, 'd');
  std::string mnt = "/volume7/" + std::string(200, 'm');
  WriteFile(KEST_VOLUME_TABLE_PATH, dev + " " + mnt + " normal none loc-internal cnr-internal\n");
  VOL_TAB *rows = nullptr;
  ASSERT_EQ(KESTVolumeTableEnum(&rows, nullptr), 0);
  ASSERT_NE(rows, nullptr);
  // "/dev/" plus 200 characters is 205 characters long. Only the first 127 are kept.
  EXPECT_EQ(std::string(rows->szDevPath), dev.substr(0, 127));
  EXPECT_EQ(std::string(rows->szMountPoint), mnt.substr(0, 127));
  VolTabListFree(rows);
}

struct FilterCase {
  const char *name;
  // Each answer is what the filter returns for that row. From the cases: 0 keeps the row, 1 drops
  // it, 2 keeps it and stops reading, and 3 makes the whole call return -1.
  std::vector<int> answers;  // per line, in file order
  int rc;
  std::vector<std::string> kept;
};

class ScriptedFilter : public ::testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    WriteFile(KEST_VOLUME_TABLE_PATH,
              "/dev/a /volume1 normal none loc-internal cnr-internal\n"
              "/dev/b /volume2 normal none loc-internal cnr-internal\n"
              "/dev/c /volume3 normal none loc-internal cnr-internal\n");
  }
  void TearDown() override { unlink(KEST_VOLUME_TABLE_PATH); }
};

// Points at the answer list and the index of the next answer. Each filter call advances the index,
// so answers are used one per row in file order.
struct Script {
  const std::vector<int> *answers;
  size_t next;
};

int Scripted(const VOL_TAB *, void *arg) {
  auto *s = static_cast<Script *>(arg);
  return (*s->answers)[s->next++];
}

TEST_P(ScriptedFilter, AnswersDecideWhatIsKept) {
  const FilterCase &c = GetParam();
  Script s{&c.answers, 0};
  VOL_TAB_FILTER f{Scripted, &s};
  VOL_TAB *rows = nullptr;
  // When rc is -1 the rows are not compared, but VolTabListFree still receives whatever rows
  // holds.
  EXPECT_EQ(KESTVolumeTableEnum(&rows, &f), c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(Mounts(rows), c.kept);
  }
  VolTabListFree(rows);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedFilter,
    ::testing::Values(FilterCase{"all_kept", {0, 0, 0}, 0, {"/volume3", "/volume2", "/volume1"}},
                      FilterCase{"middle_dropped", {0, 1, 0}, 0, {"/volume3", "/volume1"}},
                      FilterCase{"stop_at_second", {0, 2, 0}, 0, {"/volume2", "/volume1"}},
                      FilterCase{"abort", {0, 0, 3}, -1, {}},
                      FilterCase{"all_dropped", {1, 1, 1}, 0, {}}),
    [](const ::testing::TestParamInfo<FilterCase> &i) { return std::string(i.param.name); });

TEST(VolTabLocationFilter, MaskSelectsRows) {
  VOL_TAB row{};
  row.location = VOL_LOC_USB;
  int usb = VOL_LOC_USB, internal = VOL_LOC_INTERNAL | VOL_LOC_EUNIT, none = 0;
  // The argument is a pointer to an int mask. The row is kept when its location is in the mask. A
  // zero or null mask drops it, and a null row aborts.
  EXPECT_EQ(VolTabLocationFilter(&row, &usb), VOL_TAB_FILTER_KEEP);
  EXPECT_EQ(VolTabLocationFilter(&row, &internal), VOL_TAB_FILTER_DROP);
  EXPECT_EQ(VolTabLocationFilter(&row, &none), VOL_TAB_FILTER_DROP);
  EXPECT_EQ(VolTabLocationFilter(&row, nullptr), VOL_TAB_FILTER_DROP);
  EXPECT_EQ(VolTabLocationFilter(nullptr, &usb), VOL_TAB_FILTER_ABORT);
}

VOL_INFO *Chain(const std::vector<int> &nums) {
  // tail always points at the link to fill next, starting at head, so the first node needs no
  // special case.
  VOL_INFO *head = nullptr, **tail = &head;
  for (int n : nums) {
    *tail = static_cast<VOL_INFO *>(std::calloc(1, sizeof(VOL_INFO)));
    (*tail)->volNum = n;
    std::snprintf((*tail)->szMountPoint, sizeof((*tail)->szMountPoint), "/volume%d#%zu", n,
                  static_cast<size_t>(tail - &head));
    tail = &(*tail)->next;
  }
  return head;
}

std::vector<int> Nums(const VOL_INFO *v) {
  std::vector<int> out;
  for (; v; v = v->next) out.push_back(v->volNum);
  return out;
}

TEST(VolInfoListSort, OrdersByNumberByRelinking) {
  // The cases cover empty, single, reversed, already sorted, and duplicate numbers. For {2, 2, 1}
  // the expected order is 1, 2, 2.
  const std::vector<std::vector<int>> cases = {{}, {4}, {3, 2, 1}, {1, 2, 3}, {5, 1, 5, 0, 12, 3}, {2, 2, 1}};
  for (const auto &c : cases) {
    VOL_INFO *list = Chain(c);
    std::vector<const VOL_INFO *> nodes;
    for (const VOL_INFO *v = list; v; v = v->next) nodes.push_back(v);
    VOL_INFO *sorted = VolInfoListSort(list);
    std::vector<int> want = c;
    std::stable_sort(want.begin(), want.end());
    EXPECT_EQ(Nums(sorted), want);
    // Same records, none copied or lost.
    size_t seen = 0;
    for (const VOL_INFO *v = sorted; v; v = v->next)
      seen += std::count(nodes.begin(), nodes.end(), v);
    EXPECT_EQ(seen, c.size());
    // The sort relinks the original nodes, so freeing the sorted head releases all of them.
    VolInfoListFree(sorted);
  }
}

TEST(VolInfoListGetByVolTabList, NullListIsABadParameter) {
  EXPECT_EQ(VolInfoListGetByVolTabList(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

TEST(VolInfoListGetByVolTabList, UnparsableMountPointFailsAndAppendsNothing) {
  VOL_TAB good{}, bad{};
  std::snprintf(good.szMountPoint, sizeof(good.szMountPoint), "/volume9");
  good.location = VOL_LOC_INTERNAL;
  std::snprintf(bad.szMountPoint, sizeof(bad.szMountPoint), "/mnt/elsewhere");
  bad.location = VOL_LOC_USB;
  good.next = &bad;
  VOL_INFO *list = Chain({1});
  // "/mnt/elsewhere" cannot be parsed, so the whole call fails. The list keeps only its original
  // node; not even the good row is appended.
  EXPECT_EQ(VolInfoListGetByVolTabList(&list, &good, 0, 0), -1);
  EXPECT_EQ(Nums(list), std::vector<int>{1});
  VolInfoListFree(list);
}

struct PathCase {
  const char *path;
  int rc, num, type;
};

TEST(KESTVolumePathParse, Prefixes) {
  const PathCase cases[] = {
      {"/volume12/share", 1, 12, VOL_LOC_INTERNAL},
      {"/volume1", 1, 1, VOL_LOC_INTERNAL},
      {"/volume", 1, 0, VOL_LOC_INTERNAL},
      {"/volume1a", 0, -7, -7},
      {"/volume1a/x", 0, -7, -7},
      {"/volumeUSB1/usbshare1", 1, 1, VOL_LOC_USB},
      {"/volumeUSB", 1, 0, VOL_LOC_USB},
      {"/volumeSATA2/satashare", 1, 2, VOL_LOC_ESATA},
      {"/volumeX3", 1, 3, VOL_LOC_EUNIT},
      {"/volumeX3b", 0, -7, -7},
      {"/volumeGluster4/brick", 1, 4, VOL_LOC_GLUSTER},
      {"/volume1.snap_3", 0, -7, -7},
      {"/mnt/volume1", 0, -7, -7},
      {"", 0, -7, -7},
  };
  for (const auto &c : cases) {
    // Presetting -7 shows that failing paths leave both outputs untouched. As the cases show,
    // "/volume" alone parses as number 0. Letters or ".snap_" after the number fail, and so does
    // any path that does not start with the prefix.
    int num = -7, type = -7;
    EXPECT_EQ(KESTVolumePathParse(c.path, &num, &type), c.rc) << c.path;
    EXPECT_EQ(num, c.num) << c.path;
    EXPECT_EQ(type, c.type) << c.path;
  }
  int n = 0, t = 0;
  EXPECT_EQ(KESTVolumePathParse(nullptr, &n, &t), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(KESTVolumePathParse("/volume1", nullptr, &t), -1);
}

struct RootCase {
  const char *path;
  int rc;
  const char *root;
  uint32_t type;
};

TEST(KESTVolumePathRootParse, TenForms) {
  // The 5000-character share name fails. So does the 220-character root "/volumeUSB1/usbshare"
  // plus 200 characters, which is refused for its length.
  const std::string longShare = "/volumeUSB1/usbshare" + std::string(5000, 'x') + "/f";
  const std::string tooLongRoot = "/volumeUSB1/usbshare" + std::string(200, 'y') + "/f";
  // Per the cases: ".snap_" followed by digits stays in the root, while non-digits cut the root
  // back to "/volume1". USB roots need a usbshare segment, optionally with N or N-M. Numbered SATA
  // accepts satashare and satashare2-3 but not satashare9. Unnumbered SATA roots cut
  // "satasharefoo" to "satashare".
  const RootCase cases[] = {
      {"/volume1.snap_3/a/b", 0, "/volume1.snap_3", VOL_LOC_INTERNAL},
      {"/volume1.snap_3", 0, "/volume1.snap_3", VOL_LOC_INTERNAL},
      {"/volume1.snap_x/a", 0, "/volume1", VOL_LOC_INTERNAL},
      {"/volume2/share/file", 0, "/volume2", VOL_LOC_INTERNAL},
      {"/volume1abc", 0, "/volume1", VOL_LOC_INTERNAL},
      {"/volume7", 0, "/volume7", VOL_LOC_INTERNAL},
      {"/volumeGluster3/x", 0, "/volumeGluster3", VOL_LOC_GLUSTER},
      {"/volumeX2/a", 0, "/volumeX2", VOL_LOC_EUNIT},
      {"/volumeUSB2/usbshare1-2/x", 0, "/volumeUSB2/usbshare1-2", VOL_LOC_USB},
      {"/volumeUSB2/usbshare1-2", 0, "/volumeUSB2/usbshare1-2", VOL_LOC_USB},
      {"/volumeUSB1/usbshare/dir", 0, "/volumeUSB1/usbshare", VOL_LOC_USB},
      {"/volumeUSB1/usbshare1/dir", 0, "/volumeUSB1/usbshare1", VOL_LOC_USB},
      {"/volumeUSB1/other/dir", -1, "", 0},
      {"/volumeSATA1/satashare2-3/x", 0, "/volumeSATA1/satashare2-3", VOL_LOC_ESATA},
      {"/volumeSATA1/satashare/x", 0, "/volumeSATA1/satashare", VOL_LOC_ESATA},
      {"/volumeSATA1/satashare9/x", -1, "", 0},
      {"/volumeSATA1/other/x", -1, "", 0},
      {"/volumeSATA/satashare4-5/x", 0, "/volumeSATA/satashare4-5", VOL_LOC_ESATA},
      {"/volumeSATA/satashare", 0, "/volumeSATA/satashare", VOL_LOC_ESATA},
      {"/volumeSATA/satasharefoo", 0, "/volumeSATA/satashare", VOL_LOC_ESATA},
      {"/volumeSATA/other", -1, "", 0},
      {"/volume", -1, "", 0},
      {"/srv/volume1", -1, "", 0},
      {longShare.c_str(), -1, "", 0},
      {tooLongRoot.c_str(), -1, "", 0},
  };
  for (const auto &c : cases) {
    // A fresh VOL_ROOT for each case. Root and location are compared only on success.
    VOL_ROOT r{};
    EXPECT_EQ(KESTVolumePathRootParse(c.path, &r), c.rc) << c.path;
    if (c.rc == 0) {
      EXPECT_STREQ(r.szRoot, c.root) << c.path;
      EXPECT_EQ(r.location, c.type) << c.path;
    }
  }
  VOL_ROOT r{};
  EXPECT_EQ(KESTVolumePathRootParse(nullptr, &r), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(KESTVolumePathRootParse("/volume1", nullptr), -1);
}

class Gluster : public ::testing::Test {
 protected:
  void TearDown() override {
    unlink(KEST_GLUSTER_CONF_PATH);
    unlink(VLIBC_KESTINFO_CURRENT);
  }
  // Writes each file, or removes it when the text is empty, so every case starts from exactly the
  // settings it lists.
  void Settings(const std::string &conf, const std::string &kestinfo) {
    if (!conf.empty()) WriteFile(KEST_GLUSTER_CONF_PATH, conf);
    else unlink(KEST_GLUSTER_CONF_PATH);
    if (!kestinfo.empty()) WriteFile(VLIBC_KESTINFO_CURRENT, kestinfo);
    else unlink(VLIBC_KESTINFO_CURRENT);
  }
};

TEST_F(Gluster, RolesAndMembership) {
  struct Case {
    const char *conf, *kestinfo;
    int role, joined, storage;
  } cases[] = {
      {"", "", 0, 0, 0},
      {"role=1\ngluster_id=kc\n", "join_kos_cms=\"YES\"\n", 1, 1, 1},
      {"role=6\ngluster_id=kc\n", "join_kos_cms=yes\n", 6, 6, 0},
      {"role=15\ngluster_id=kc\n", "join_kos_cms=yes\n", 15, 15, 1},
      {"role=16\ngluster_id=kc\n", "join_kos_cms=yes\n", 0, 0, 0},
      {"role=0\ngluster_id=kc\n", "join_kos_cms=yes\n", 0, 0, 0},
      {"role=3\ngluster_id=kc\n", "join_kos_cms=no\n", 3, 0, 0},
      {"role=3\n", "join_kos_cms=yes\n", 3, 0, 0},
  };
  for (const auto &c : cases) {
    Settings(c.conf, c.kestinfo);
    EXPECT_EQ(GlusterRoleGet(), c.role) << c.conf;
    EXPECT_EQ(GlusterJoinedRoleGet(), c.joined) << c.conf << c.kestinfo;
    EXPECT_EQ(GlusterIsStorageNode(), c.storage) << c.conf << c.kestinfo;
  }
}

TEST_F(Gluster, IdOfAJoinedNode) {
  Settings("role=1\ngluster_id=\"cluster-42\"\n", "join_kos_cms=yes\n");
  char id[64] = "";
  // The quotes around the id are removed. A 16-byte buffer is refused with -1, as is a null
  // buffer.
  EXPECT_GT(GlusterIdGet(id, sizeof(id)), 0);
  EXPECT_STREQ(id, "cluster-42");
  char small[16];
  EXPECT_EQ(GlusterIdGet(small, sizeof(small)), -1);
  EXPECT_EQ(GlusterIdGet(nullptr, 64), -1);
  Settings("role=1\ngluster_id=x\n", "join_kos_cms=no\n");
  // A node that has not joined gets 0 from GlusterIdGet. GlusterRoleCheck(2) gives 0 for it.
  EXPECT_EQ(GlusterIdGet(id, sizeof(id)), 0);
  EXPECT_EQ(GlusterConfGet(nullptr, id, sizeof(id)), -1);
  EXPECT_EQ(GlusterRoleCheck(2), 0);
}

}  // namespace
