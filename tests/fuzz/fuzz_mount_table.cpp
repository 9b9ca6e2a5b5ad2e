#define KEST_UNIT "fuzz_mount_table"  // log unit of the library helpers this target includes
// The mount table readers (FSPathEnum, FSInfoGet/FSInfoGetAll) over an
// arbitrary table in the /proc/mounts format. The entries are taken as the C
// library's getmntent_r gives them; checked: the listed mount points are
// exactly the non-aufs entries that pass the filter, in table order; each
// asked-for mount point gets the first entries mounted there whose facts can
// be read and whose type is known, with the device, state, type and sizes of
// that entry; nothing leaks. Input: filter and wanted paths, then the table.
#include "fuzz_check.h"

#include "fs_info_internal.h"

#include <kestcore/list.h>
#include <kestcore/unique_file.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <mntent.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string fsname, dir, type, opts;
};

vlibc::UniqueFile Open(std::string &text) { return vlibc::UniqueFile(fmemopen(&text[0], text.size(), "r")); }

std::vector<Entry> Entries(std::string &text) {
  std::vector<Entry> out;
  auto f = Open(text);
  CHECK(f != nullptr);
  struct mntent ent;
  char line[4096];
  while (getmntent_r(f.get(), &ent, line, sizeof(line)))
    out.push_back({ent.mnt_fsname, ent.mnt_dir, ent.mnt_type, ent.mnt_opts ? ent.mnt_opts : ""});
  return out;
}

// Facts of a mount point, made up from its name: a name with "fail" cannot
// be read; an even length is an ext3 file system, an odd one of an unknown
// kind; sizes follow the length.
int FakeStatFs(const char *path, struct statfs *buf) {
  if (std::strstr(path, "fail")) return -1;
  std::memset(buf, 0, sizeof(*buf));
  const size_t n = std::strlen(path);
  buf->f_type = n % 2 == 0 ? 0xEF53 : 0x1234;
  buf->f_bsize = 4096;
  buf->f_bavail = n;
  buf->f_blocks = 3 * n;
  buf->f_ffree = 5 * n;
  buf->f_files = 7 * n;
  return 0;
}

int TypeOf(const Entry &e) {
  static const std::map<std::string, int> kNames = {
      {"ext4", FS_TYPE_EXT4}, {"fuse.glusterfs", FS_TYPE_GLUSTERFS}, {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
      {"fuse.kesttrovevfs", FS_TYPE_TROVEVFS}, {"fuseblk.ntfs", FS_TYPE_NTFS}, {"fuse.ntfs", FS_TYPE_NTFS}};
  auto it = kNames.find(e.type);
  if (it != kNames.end()) return it->second;
  return e.dir.size() % 2 == 0 ? static_cast<int>(FS_TYPE_EXT3) : -1;
}

bool Qualifies(const Entry &e) { return e.type != "aufs" && e.dir.find("fail") == std::string::npos && TypeOf(e) >= 0; }

std::string Cut(const std::string &s) { return s.substr(0, 255); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setlogmask(LOG_MASK(LOG_EMERG));
  FuzzedDataProvider in(data, size);
  const int filterKind = in.ConsumeIntegralInRange(0, 3);
  std::string prefix = in.ConsumeRandomLengthString(12);
  prefix = prefix.c_str();
  const int access = in.ConsumeIntegralInRange(0, 3);
  const int nWanted = in.ConsumeIntegralInRange(0, 6);
  std::vector<int> picks;  // >= 0: a mount point of the table; -1 a null path; -2 a made-up path
  std::vector<std::string> madeUp;
  for (int i = 0; i < nWanted; ++i) {
    int k = in.ConsumeIntegralInRange(-2, 7);
    picks.push_back(k);
    madeUp.push_back(k == -2 ? in.ConsumeRandomLengthString(16).c_str() : "");
  }
  std::string text = in.ConsumeRemainingBytesAsString();
  if (text.empty()) text = "\n";

  const std::vector<Entry> table = Entries(text);

  // FSPathEnum.
  FS_PATH_FILTER filter = {};
  filter.szPrefix = filterKind == 1 ? "/volume" : filterKind == 2 ? prefix.c_str() : nullptr;
  filter.access = access;
  const FS_PATH_FILTER *pf = filterKind == 3 ? nullptr : &filter;
  std::vector<std::string> want;
  for (const Entry &e : table) {
    if (e.type == "aufs") continue;
    if (pf && pf->szPrefix && e.dir.compare(0, std::strlen(pf->szPrefix), pf->szPrefix) != 0) continue;
    if (pf && pf->access && !(((pf->access & FS_PATH_RO) && e.opts.compare(0, 2, "ro") == 0) ||
                              ((pf->access & FS_PATH_RW) && e.opts.compare(0, 2, "rw") == 0)))
      continue;
    want.push_back(e.dir);
  }
  VLIBCSzList *list = VLIBCSzListAlloc(0);
  CHECK(list != nullptr);
  {
    auto f = Open(text);
    CHECK(keststorage::FSPathEnumTable(f.get(), pf, &list) == 0);
  }
  CHECK(list->count == static_cast<int>(want.size()));
  for (int i = 0; i < list->count; ++i) CHECK(want[i] == VLIBCSzListGet(list, i));
  VLIBCSzListFree(list);

  // FSInfoScan.
  std::vector<std::string> storage(picks.size());
  std::vector<const char *> paths(picks.size());
  for (size_t i = 0; i < picks.size(); ++i) {
    if (picks[i] == -1) {
      paths[i] = nullptr;
      continue;
    }
    storage[i] = picks[i] >= 0 ? (table.empty() ? "/" : table[static_cast<size_t>(picks[i]) % table.size()].dir)
                               : madeUp[i];
    paths[i] = storage[i].c_str();
  }
  const int n = static_cast<int>(paths.size());
  std::vector<FS_INFO *> slots(paths.size() + 1, nullptr);
  int filled;
  {
    auto f = Open(text);
    filled = keststorage::FSInfoScanTable(f.get(), paths.data(), n, slots.data(), FakeStatFs);
  }
  CHECK(slots[paths.size()] == nullptr);
  // Per mount point: the slots asking for it and the entries that can fill them.
  std::map<std::string, std::vector<int>> asked;
  for (int i = 0; i < n; ++i)
    if (paths[i]) asked[paths[i]].push_back(i);
  int count = 0;
  for (auto &kv : asked) {
    std::vector<const Entry *> fit;
    for (const Entry &e : table)
      if (e.dir == kv.first && Qualifies(e)) fit.push_back(&e);
    const size_t k = std::min(fit.size(), kv.second.size());
    std::multiset<std::string> wantDev, gotDev;
    for (size_t j = 0; j < k; ++j) wantDev.insert(Cut(fit[j]->fsname));
    for (int i : kv.second) {
      const FS_INFO *info = slots[static_cast<size_t>(i)];
      if (!info) continue;
      ++count;
      gotDev.insert(info->szDevice);
      CHECK(Cut(kv.first) == info->szPath);
      const uint64_t len = kv.first.size();
      CHECK(info->ullAvailBytes == 4096 * len && info->ullTotalBytes == 4096 * 3 * len);
      CHECK(info->ullFreeInodes == 5 * len && info->ullTotalInodes == 7 * len);
      // The entry that filled it is one of the first k: its device, state and type.
      bool fromFit = false;
      for (size_t j = 0; j < k; ++j) {
        const Entry &e = *fit[j];
        const bool ro = e.opts.compare(0, 2, "ro") == 0 || e.opts.find("corrupt") != std::string::npos;
        if (Cut(e.fsname) == info->szDevice && info->state == (ro ? FS_STATE_RO : FS_STATE_RW) &&
            info->fsType == static_cast<uint32_t>(TypeOf(e)))
          fromFit = true;
      }
      CHECK(fromFit);
    }
    CHECK(gotDev == wantDev);
  }
  CHECK(filled == count);
  for (FS_INFO *info : slots) FSInfoFree(info);
  return 0;
}
