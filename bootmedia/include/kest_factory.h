// Factory partition, special copy to the first boot partition, BIOS flash,
// and the hardware model string they use.
#ifndef KEST_FACTORY_H
#define KEST_FACTORY_H

#define KEST_HW_VERSION_PATH "/proc/sys/kernel/kest_hw_version"

// Hardware model: the first line of KEST_HW_VERSION_PATH cut at the first
// "-j" (a line without "-j" keeps its newline). 0, or -1 for a null buffer,
// an unreadable file or an empty one.
int KESTHWVersionGet(char *buf, int size);

// No model of this system needs a factory partition upgrade: logs the model
// and returns 0.
int KESTFactoryUpdate(void);

// Copies rd.gz, zImage and grub.conf from the current directory to the first
// boot partition (mounted at /tmp/bootmnt for the copy), up to five attempts.
// 0 copied; -1 every attempt failed.
int KESTFactorySpecialUpdate(void);

// Flashes bios.ROM of the current directory with the vendor's tool
// (H2OFFT-Lx64, platform.ini and the phy_alloc module). 0 flashed, or no
// image to flash; -1 a needed file is missing or a step failed. The module is
// unloaded and the EFI system partition unmounted in every case.
int KESTBiosUpdate(void);

#endif
