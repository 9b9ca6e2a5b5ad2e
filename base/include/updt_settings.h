// Run settings of one updater process: made by the command line and handed
// to the run modes as their context (tests make their own).
#ifndef UPDT_SETTINGS_H
#define UPDT_SETTINGS_H

struct UpdtRunSettings {
  char volume[32];          // "/volume1"; -v, -d, -r; -g on eMMC boot sets "/tmp"
  char patchDir[256];       // update patch directory
  char lang[8];             // "enu"; -l
  char updaterPath[1024];   // argv[0] for -p
  int groupUpdate;          // -g
  int networkInstall;       // 1 when /initrd does not exist
  int emmcBoot;             // platform fact support_emmc_boot
  // Mode flags of this run.
  int smallUpdate;          // -r
  int decompress;           // -x
  int forceBackup;          // -i
  int stageS;               // -s: final stage letter S instead of R
};


#endif
