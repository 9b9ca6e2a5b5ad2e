// Exit statuses of the updater, by what they tell the program that started
// it. A run mode's result becomes the exit status; -1 becomes
// UPDT_EXIT_FAILURE.
#ifndef UPDT_EXIT_H
#define UPDT_EXIT_H

enum UpdtExit : int {
  UPDT_EXIT_OK = 0,
  UPDT_EXIT_START_DIR = 1,          // the start directory cannot be opened
  UPDT_EXIT_RETURN_DIR = 2,         // the start directory cannot be entered again
  UPDT_EXIT_PATCH_DIR = 3,          // the update patch directory cannot be entered, or
                                    // it (or a folder above it) is not root's alone
                                    // (UPDTPatchDirTrusted)
  UPDT_EXIT_ROOT_MOUNT = 5,         // the root partition cannot be mounted
  UPDT_EXIT_SYSTEM_VERSION = 6,     // version records: see updt_version.h
  UPDT_EXIT_PATCH_VERSION = 7,
  UPDT_EXIT_SYSTEM_UNIQUE = 8,
  UPDT_EXIT_PATCH_UNIQUE = 9,
  UPDT_EXIT_NOT_NEWER = 10,
  UPDT_EXIT_OTHER_PLATFORM = 12,    // the patch is for another platform
  UPDT_EXIT_MAJOR_TOO_OLD = 13,
  UPDT_EXIT_BOOT_BACKUP = 15,       // the old boot images cannot be backed up
  UPDT_EXIT_NO_ROOM = 16,           // the system partition or volume is too small
  UPDT_EXIT_BOOT_INIT = 19,         // boot loader script or boot image table
  UPDT_EXIT_NEED_INTERMEDIATE = 20,
  UPDT_EXIT_BOOT_PARTITION = 21,    // boot partition (or BIOS) step failed
  UPDT_EXIT_BOOT_RESTORE = 22,      // the old boot set could not be put back: the next run repairs it
  UPDT_EXIT_STAGING = 26,           // the new system cannot be staged
  UPDT_EXIT_RECOVERY_PATCH = 61,    // the recovery patch cannot be written
  UPDT_EXIT_FULLCHECK_INFORM = 62,  // the full check has a finding
  UPDT_EXIT_PATCH_REFUSED = 71,     // a trust key is installed and the patch is not
                                    // correctly signed for this system (-V, -a)
  UPDT_EXIT_KEY_UPDATE_REFUSED = 72,  // a key-update record is refused (-K)
  UPDT_EXIT_FAILURE = 255,          // anything else, a bad argument included
};

// The exit status of a run mode's result.
inline int UPDTExitStatus(int result) { return result == -1 ? UPDT_EXIT_FAILURE : result; }

#endif
