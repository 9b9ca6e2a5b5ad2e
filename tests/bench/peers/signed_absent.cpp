#define KEST_UNIT "signed_absent"  // log unit: starts every log line of this file
// The updater as it would be without signed patches: linked ahead of the
// signed-patch layer, these stand in for its three entry points, so that
// none of its code (nor the parts of libsodium only it uses) enters the
// program. Used only to measure the size signed patches add.
#include "updt_signed.h"

int UPDTSignedRunMain(int, char **) { return 255; }
int UPDTKeyUpdateMain(int, char **) { return 255; }
int UPDTSignedRecoveryCheck(const char *) { return 0; }
