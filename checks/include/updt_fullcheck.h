// The full pre-update compatibility check (-p) and its text helpers.
#ifndef UPDT_FULLCHECK_H
#define UPDT_FULLCHECK_H

#include "updt_exit.h"
#include "updt_settings.h"

#include <cstddef>
#include <cstdint>

#define UPDT_REASON_FILE "/tmp/customized_reason"
#define UPDT_SKIP_DR_MARKER "/tmp/.skip_dr_upgrade_check"
#define UPDT_PKG_TOOL "/usr/kest/bin/kestpkg"

// Result of the check: nothing to tell, or a finding (or internal failure).
#define UPDT_FULLCHECK_OK 0
#define UPDT_FULLCHECK_INFORM UPDT_EXIT_FULLCHECK_INFORM

// Runs the check for the run settings' updater path and language code.
// Writes the verdict (can_continue, reason) into UPDT_REASON_FILE.
int CheckPackageSizeFullVolume(const UpdtRunSettings &ctx);

// Writes text into buf (size bytes, always terminated, cut silently) with arg
// in place of its first "%s"; every other character, "%" included, is
// copied as it stands. Texts of the patch's strings file go through here,
// never through printf. Returns the length written.
size_t UPDTTextFormat(char *buf, size_t size, const char *text, const char *arg);

// true when code is a usable language code: not empty, only letters, digits,
// "_" and "-" (so it names one directory under texts/).
bool UPDTLangCodeValid(const char *code);

// Version label that the minimum-version rule names for a running system.
const char *UPDTFullCheckVersionLabel(int32_t release, int32_t build);

#endif
