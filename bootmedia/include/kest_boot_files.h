// Whole-file replacement inside a directory held by a descriptor: what the
// boot image install, backup, restore and repair, and the recovery patch,
// use so that a kill or power cut leaves every file old or new, never cut.
#ifndef KEST_BOOT_FILES_H
#define KEST_BOOT_FILES_H

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace kestfiles {

// Suffix of the temporary names an older updater gave the files it replaced
// ("." + name + suffix); such leftovers are still removed.
constexpr const char kTempSuffix[] = ".kestnew";

// Replaces dirFd/name with the content of the regular file srcFd (read from
// its start) through the atomic writer: written aside, synced, renamed over
// name, then the directory is synced. The mode is the replaced file's, else
// mode; the owner root. When the temporary copy finds no room (ENOSPC,
// EDQUOT) and inPlace is not null, the file is overwritten in place instead
// (*inPlace = true), only where it certainly fits (ENOSPC, untouched, else). 0, or -1 with errno; the temporary name never stays.
int ReplaceFile(int dirFd, const char *name, int srcFd, mode_t mode, bool *inPlace = nullptr);

// Room a file of size bytes takes on a file system of that block size, its
// block pointers included (a bound, not less than ext2 needs).
uint64_t BytesOnDisk(uint64_t size, uint64_t blockSize);

// The boot partition's root: a duplicate of the descriptor of the mount made
// by KESTBootMount, else (a caller that mounted it itself) /tmp/bootmnt opened
// without following a link. -1 on failure.
int OpenBootDir();

// Removes the temporary files that killed writers left in dirFd (a directory
// that only the updater fills), those of an older updater included; a
// writer still at work keeps its own.
void RemoveTempFiles(int dirFd);

// Puts the complete directory dirFd/from in place as dirFd/to: exchanged
// with an existing one, which is then removed; the directory dirFd is synced.
// 0, or -1 with errno.
int ReplaceDir(int dirFd, const char *from, const char *to);


}  // namespace kestfiles

#endif
