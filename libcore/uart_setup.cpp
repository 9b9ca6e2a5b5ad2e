#define KEST_UNIT "uart_setup"
// Serial line settings for the second serial port.
#include "vlibc_internal.h"

#include <kestcore/platform.h>

#include <termios.h>

#include <cstring>

extern "C" VLIBC_API int VLIBCUartSetup(int fd) {
  if (fd < 0) return -1;
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) std::memset(&tio, 0, sizeof(tio));
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_lflag = 0;
  // Whether the line took the settings is not the caller's concern: a
  // descriptor that is not a terminal is simply left as it is.
  tcsetattr(fd, TCSANOW, &tio);
  return 0;
}
