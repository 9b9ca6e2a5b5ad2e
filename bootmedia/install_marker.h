// The install marker <volume>/kestb@ckup.install: what a run is about to
// change on the boot partition, and how to put it back.
//
// Text, one "key=value" per line, in this order:
//   format=2
//   kind=backup | patch
//   patch=<update patch directory>
//   file=<name> <size> <BLAKE2b-256 in hex>     (any number)
//   absent=<name>                               (any number)
//   end=1
// kind=backup: the files are those of <volume>/kestb@ckup, the absent names
// the images the install may add that the boot partition did not have.
// kind=patch (an install without a backup): the files are the patch's own,
// by their names in the update patch directory.
#ifndef KEST_INSTALL_MARKER_H
#define KEST_INSTALL_MARKER_H


#include "kest_boot_image.h"

#include <kestcore/unique_fd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kestmarker {

constexpr int kFormat = 2;
constexpr const char kKindBackup[] = "backup";
constexpr const char kKindPatch[] = "patch";

// Size and strong hash of one file.
struct Print {
  std::string name;
  uint64_t size = 0;
  std::string hash;  // 64 hex digits
  bool operator==(const Print &o) const { return name == o.name && size == o.size && hash == o.hash; }
};

struct Marker {
  std::string kind;
  std::string patch;
  std::vector<Print> files;
  std::vector<std::string> absent;
};

// Where a run whose volume is /tmp (a group update of an eMMC-boot
// appliance) keeps its marker: /tmp does not survive a reboot and every
// user can write there.
constexpr const char kPersistentDir[] = "/var/lib/kestupdate";

// The folder of ctx's marker: the volume, or kPersistentDir (made root's
// 0700 when create is set and it is missing; used only when it is root's
// own and nobody else can write it). Invalid when it cannot be opened.
vlibc::UniqueFd OpenMarkerDir(const KEST_BOOT_RUN &ctx, bool create);
// The marker's path, for messages.
std::string MarkerPath(const KEST_BOOT_RUN &ctx);
// The backup folder <volume>/kestb@ckup, opened without following a link,
// only when it is root's own with mode 0700. Invalid otherwise.
vlibc::UniqueFd OpenBackupDir(const KEST_BOOT_RUN &ctx);

enum class Found {
  None,     // no marker
  Foreign,  // something at the name that the updater did not write
  Corrupt,  // does not parse
  Format,   // of another format version
  Ok,
};

// Reads the marker in the volume directory volFd; why says what is wrong.
Found Read(int volFd, Marker &m, std::string &why);
// Puts the marker in place atomically. false with errno.
bool Write(int volFd, const Marker &m);
// Takes the marker away (and a killed writer's temporary copy).
void Clear(int volFd);

// Size and hash of the open regular file fd, read from its start. false on
// a read error.
bool PrintFd(int fd, Print &p);
// The same for dirFd/name, a regular file opened without following links.
bool PrintAt(int dirFd, const char *name, Print &p);
// True when dirFd/name is a regular file with exactly p's size and hash.
bool Matches(int dirFd, const Print &p);
// True when dirFd holds every file of m.files as printed and none of
// m.absent.
bool HoldsSet(int dirFd, const Marker &m);

}  // namespace kestmarker

#endif
