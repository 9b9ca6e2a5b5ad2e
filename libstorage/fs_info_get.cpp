// Walks /proc/mounts and, for each requested mount point, builds an FS_INFO from the mount entry
// and from statfs of that path. FSInfoScan opens the table and hands it to FSInfoScanTable with
// the system statfs. The walk writes each result into the slot of the matching path, and filled
// entries come from calloc and are released with FSInfoFree.
#define KEST_UNIT "fs_info_get"
// What is mounted at given mount points: the mount table walk shared by
// FSInfoGetAll and FSInfoGet, and FSInfoGet itself.
#include "fs_info_internal.h"
#include <kestcore/unique_file.hpp>
#include <kestcore/unit.hpp>

#include <mntent.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Type name decides first; -1 when the name says nothing.
int TypeFromName(const char *type) {
  static const struct {
    const char *name;
    unsigned code;
  } kNames[] = {
      {"ext4", FS_TYPE_EXT4},          {"fuse.glusterfs", FS_TYPE_GLUSTERFS}, {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
      {"fuse.kesttrovevfs", FS_TYPE_TROVEVFS}, {"fuseblk.ntfs", FS_TYPE_NTFS}, {"fuse.ntfs", FS_TYPE_NTFS},
  };
  // A name must match exactly, and a name found here wins over the statfs magic.
  for (const auto &n : kNames)
    if (std::strcmp(type, n.name) == 0) return static_cast<int>(n.code);
  return -1;
}

// Only the low 32 bits of the statfs type are compared; any value not listed gives -1, and that
// mount is skipped.
int TypeFromMagic(unsigned long magic) {
  switch (static_cast<uint32_t>(magic)) {
    case 0x4D44: return FS_TYPE_VFAT;
    case 0xEF53: return FS_TYPE_EXT3;
    case 0x01021994: return FS_TYPE_EXT3;
    case 0x9123683E: return FS_TYPE_BTRFS;
    case 0x5346544E: return FS_TYPE_NTFS;
    case 0xFF534D42: return FS_TYPE_CIFS;
    case 0xFE534D42: return FS_TYPE_CIFS;
    case 0x482B: return FS_TYPE_HFSPLUS;
    case 0x9660: return FS_TYPE_ISO9660;
    case 0x15013346: return FS_TYPE_UDF;
    case 0x24051905: return FS_TYPE_UBIFS;
    case 0x61756673: return FS_TYPE_AUFS;
    case 0x6969: return FS_TYPE_NFS;
    case 0x2011BAB0: return FS_TYPE_EXFAT;
    default: return -1;
  }
}

void FreeAll(FS_INFO **slots, int n) {
  for (int i = 0; i < n; ++i) {
    std::free(slots[i]);
    slots[i] = nullptr;
  }
}

}  // namespace

namespace keststorage {

int FSInfoScan(const char *const *paths, int n, FS_INFO **slots) {
  vlibc::UniqueMountTable tab(setmntent("/proc/mounts", "r"));
  if (!tab) {
    VLIBC_LOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
    return -1;
  }
  return FSInfoScanTable(tab.get(), paths, n, slots, ::statfs);
}

int FSInfoScanTable(FILE *tab, const char *const *paths, int n, FS_INFO **slots, StatFsFn statFs) {
  int cursor = 0;
  struct mntent ent;
  char line[4096];
  while (getmntent_r(tab, &ent, line, sizeof(line))) {
    // aufs entries are ignored, and with no paths the table is still read to its end.
    if (std::strcmp(ent.mnt_type, "aufs") == 0 || n <= 0) continue;
    // Every slot is tried once, starting where the last match was: tables
    // and lists usually share their order.
    int slot = -1;
    for (int k = 0; k < n; ++k) {
      // The search wraps around from the cursor: n = 3 with cursor 2 tries slots 2, 0 and 1.
      int i = (cursor + k) % n;
      // Only empty slots match, so for a mount point listed twice the first entry that passes
      // statfs and type detection wins.
      if (!slots[i] && paths[i] && std::strcmp(paths[i], ent.mnt_dir) == 0) {
        slot = i;
        break;
      }
    }
    if (slot < 0) continue;
    cursor = slot;
    FS_INFO *info = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
    if (!info) {
      VLIBC_LOG(LOG_ERR, "Failed to calloc for %s", paths[slot]);
      VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
      // Running out of memory discards every entry filled so far, not just the current one.
      FreeAll(slots, n);
      return -1;
    }
    std::snprintf(info->szPath, sizeof(info->szPath), "%s", paths[slot]);
    std::snprintf(info->szDevice, sizeof(info->szDevice), "%s", ent.mnt_fsname);
    const char *opts = ent.mnt_opts ? ent.mnt_opts : "";
    // The state is read-only when the options begin with "ro" or contain "corrupt": "ro,nosuid"
    // gives FS_STATE_RO and "rw,relatime" gives FS_STATE_RW.
    info->state = (std::strncmp(opts, "ro", 2) == 0 || std::strstr(opts, "corrupt")) ? FS_STATE_RO : FS_STATE_RW;
    int byName = TypeFromName(ent.mnt_type);
    struct statfs sfs;
    // A failed statfs or an unknown type frees the entry and leaves the slot null, so a later
    // table entry for the same path can still fill it.
    if (statFs(paths[slot], &sfs) != 0) {
      VLIBC_LOG(LOG_ERR, "Failed to statfs %s", paths[slot]);
      std::free(info);
      continue;
    }
    int type = byName >= 0 ? byName : TypeFromMagic(static_cast<unsigned long>(sfs.f_type));
    if (type < 0) {
      std::free(info);
      continue;
    }
    // Sizes are block counts times block size: 1000 free blocks of 4096 bytes give 4096000 bytes.
    info->ullAvailBytes = static_cast<uint64_t>(sfs.f_bsize) * sfs.f_bavail;
    info->ullTotalBytes = static_cast<uint64_t>(sfs.f_bsize) * sfs.f_blocks;
    info->ullFreeInodes = sfs.f_ffree;
    info->ullTotalInodes = sfs.f_files;
    info->fsType = static_cast<uint32_t>(type);
    slots[slot] = info;
  }
  int filled = 0;
  for (int i = 0; i < n; ++i)
    if (slots[i]) ++filled;
  return filled;
}

}  // namespace keststorage

// Returns 1 with *out set when path is a recognised mount point, 0 with *out null when it is not,
// and -1 on error.
extern "C" int FSInfoGet(const char *path, FS_INFO **out) {
  if (!path || !out) {
    VLIBC_LOG(LOG_ERR, "bad parameter");
    return -1;
  }
  *out = nullptr;
  FS_INFO *slot = nullptr;
  const char *paths[] = {path};
  int n = keststorage::FSInfoScan(paths, 1, &slot);
  if (n < 0) {
    VLIBC_LOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
    return -1;
  }
  *out = slot;
  return n;
}

extern "C" void FSInfoFree(FS_INFO *info) { std::free(info); }
