// Pieces of the update sequence that are used on their own.
#ifndef UPDT_SEQUENCE_H
#define UPDT_SEQUENCE_H

// Failure tail of a build-7135 system: removes "kos-upgrade" from the
// custom list of every package service. Failures are logged.
void UPDTCustomReasonReset(void);

#include "updt_settings.h"

// The system-migration backup: copies the patch's regular files (those
// SystemPatchFileGet lists) with their checksum lines to the recovery patch
// /.kest/patch on the root partition (mounted at /tmpRoot), built beside
// the old one and swapped in whole. true when the copy is complete; a
// failure after the old copy's place was taken leaves no copy. Logged.
bool UPDTRecoveryCopyMake(const UpdtRunSettings &ctx);

#endif
