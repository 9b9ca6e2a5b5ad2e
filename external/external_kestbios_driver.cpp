// Keeps the one driver in use, the real device's open, ioctl and close by default, for
// KestBiosHandle to pick up when it is built.
#define KEST_UNIT "external_kestbios_driver"
// The real kestbios device behind the driver seam.
#include "kestbios.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

int RealOpen() { return open(KESTBIOS_DEVICE, O_RDWR | O_CLOEXEC); }
int RealRequest(int fd, unsigned long req, void *arg) { return ioctl(fd, req, arg); }
void RealClose(int fd) { close(fd); }

const KestBiosDriver kReal = {RealOpen, RealRequest, RealClose};
const KestBiosDriver *g_driver = &kReal;

}  // namespace

const KestBiosDriver *KESTBiosDriverGet(void) { return g_driver; }

// A null driver puts the real device back, so g_driver is never null.
void KESTBiosDriverSet(const KestBiosDriver *driver) { g_driver = driver ? driver : &kReal; }
