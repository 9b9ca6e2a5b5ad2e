// Run modes and the operations the command line dispatches to.
#ifndef UPDT_MODES_H
#define UPDT_MODES_H

#include "updt_hook.h"
#include "updt_fullcheck.h"
#include "kest_boot.h"
#include "kest_boot_image.h"
#include "kest_factory.h"
#include "updt_staging.h"

// The update sequence (ordinary, small, group), driven by the run settings ctx;
// argv0 locates the update patch directory. Returns the exit status.
int UPDTUpdateRun(UpdtRunSettings &ctx, const char *argv0);

#endif
