// Staging of the new system on the data volume (the archive and the extras)
// and the database dump: what the update sequence and the disk check call.
#ifndef UPDT_STAGING_H
#define UPDT_STAGING_H

#include "updt_settings.h"
#include "updt_version.h"

#define UPDT_DUMP_SCRIPT "/tmp/.@DDPGDUMP.sh"

// Staged file names, directly in the volume path.
#define UPDT_STAGED_TAR "KestUpgrade.tar"
#define UPDT_STAGED_TGZ "KestUpgrade.tar.gz"
#define UPDT_STAGED_PACKAGES "KestUpgradePackages"
#define UPDT_STAGED_INDEXDB "KestUpgradeIndexdb.txz"
#define UPDT_STAGED_HDPACK "KestUpgradeKesthdpackImg.txz"
#define UPDT_STAGED_SASTOOL "sas_fw_upgrade_tool"
// Which patch a moved archive came from, until its checksum line is written.
#define UPDT_STAGED_SOURCE "KestUpgrade.source"


// Whether the update patch item name (in the update patch directory) may be
// used: true when nothing is there or it is, not following a link, a regular
// file (a directory with dir). Otherwise logs "<name> of the update patch is
// not a regular file" (or "... not a directory") and returns false.
bool UPDTPatchItemUsable(const UpdtRunSettings &ctx, const char *name, bool dir);

// Archive step: stages <patch dir>/hda1.tgz in the volume path as
// KestUpgrade.tar.gz (moved) or KestUpgrade.tar (decompressed by xz, with -x
// or when the volume has the extract sizes of patch plus 10 MiB free), then
// writes the volume's checksum.kest line for it. First removes temporary
// files that a killed run left. Without hda1.tgz (moved by a run that was
// killed before the line was written), writes the line of a staged archive
// that lacks a valid one; otherwise nothing (0). 0 or -1; the update sequence
// reports -1 as code 26.
int UPDTArchiveStage(const UpdtRunSettings &ctx, const UpdtPatchVersion *patch);
// Writes <dir of archive>/checksum.kest with the one checksum line of archive.
// 0 or -1.
int UPDTArchiveChecksumWrite(const char *archive);
// Moves packages, indexdb.txz, kesthdpack_img.txz and an executable
// sas_fw_upgrade_tool to their staged names. Failures are only logged.
void UPDTExtrasStage(const UpdtRunSettings &ctx);
// Removes every staged file that exists (checksum.kest stays).
void UPDTStagedFilesClean(const UpdtRunSettings &ctx);
// Dumps the PostgreSQL databases of a running system of build 5873 or lower
// through /tmp/.@DDPGDUMP.sh. 0 done or not needed; -1 failed (logged; the
// update goes on).
int UPDTDatabaseDump(void);

#endif
