#define KEST_UNIT "conf_is_usb_cradle"
// Whether the model is a USB cradle.
#include "conf_internal.h"
#include "vlibc_internal.h"

namespace {
vlibc::CachedYesKey g_fact;
}  // namespace

extern "C" VLIBC_API int VLIBCConfIsUsbCradle(void) { return g_fact.Get("usbcradle"); }
