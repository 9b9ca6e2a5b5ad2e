// Sends a front-panel event either as bytes on the second serial port or as a record to the
// kestbios driver, choosing by platform on each call. On the serial path only the low 16 bits of
// the event count and the data is not sent. On the driver path the event, the length and up to 127
// bytes of data go into one record. A negative length sends nothing on either path and reports
// success.
#define KEST_UNIT "external_front_panel_event_send"
// Front-panel events: the controller on the second serial port, or the
// kestbios driver on platforms without that port.
#include "kest_external.h"
#include <kestcore/unique_fd.hpp>

#include <kestcore.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

constexpr const char kUart2[] = "/dev/ttyS1";

struct EventBytes {
  unsigned short event;
  const char *bytes;
};

constexpr EventBytes kEvents[] = {
    {0x4002, "4"},   {0x4003, "5"},   {0x5100, "B"}, {0x5101, "@"}, {0x5102, "A"}, {0x5200, "8"},
    {0x5201, ":"},   {0x5202, ";"},   {0x5203, "7"}, {0x5204, "9"}, {0x5205, "LA1"},
    {0x5206, "LA2"}, {0x5207, "LA3"}, {0x5301, "3"}, {0x5302, "2"}, {0x5400, "1"}, {0x5500, "q"},
    {0x5600, "p"},   {0x5700, "s"},   {0x5701, "r"}, {0x5800, "u"}, {0x5801, "t"},
};

// The bytes for an event; length in *len (a NUL byte counts as one).
const char *MapEvent(unsigned short code, size_t *len) {
  // The table is searched first, so a code listed there never reaches the fallback by high byte
  // below.
  for (const auto &e : kEvents) {
    if (e.event == code) {
      *len = std::strlen(e.bytes);
      return e.bytes;
    }
  }
  *len = 1;
  switch (code >> 8) {
    case 0x08:
    case 0x10:
      return "8";
    case 0x09:
    case 0x11:
      return ";";
    default:
      // The caller sends len bytes, and len is 1 here, so the string's terminator goes out as the
      // one byte.
      return "";  // one NUL byte
  }
}

void Pause(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  // On EINTR nanosleep leaves the time still to wait in ts, so the full pause is kept across
  // signals.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int SendSerial(int event, int length) {
  if (length < 0) return 0;
  unsigned short code = static_cast<unsigned short>(event & 0xffff);
  size_t len = 0;
  const char *bytes = MapEvent(code, &len);
  // These two codes wait before the port is opened, so the delay comes before their byte is
  // written.
  if (code == 0x5301) Pause(1200);
  if (code == 0x5302) Pause(600);
  vlibc::UniqueFd port(open(kUart2, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!port) {
    // errno is saved before strerror and syslog run, since either may change it.
    int e = errno;
    syslog(LOG_ERR, "open uart2 error, error=(%d)%s", e, std::strerror(e));
    return -1;
  }
  if (VLIBCUartSetup(port.get()) < 0) return -1;
  if (VLIBCWrite(port.get(), bytes, len) > 0) return 0;
  int e = errno;
  syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", e, std::strerror(e));
  return -1;
}

int SendDriver(int event, int length, const char *data) {
  if (length < 0) return 0;
  KestBiosEvent rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.event = event;
  rec.length = length;
  // Copied as text: up to 127 bytes, the last byte always 0.
  if (data != nullptr) std::strncpy(rec.data, data, sizeof(rec.data) - 1);
  KestBiosHandle bios;
  if (!bios.ok()) return -1;
  return bios.request(KESTBIOS_REQ_EVENT, &rec);
}

}  // namespace

int KESTFrontPanelEventSend(int event, int length, const char *data) {
  // A zero length may come without data; a nonzero one needs data even on the serial path, which
  // does not send it.
  if (length != 0 && data == nullptr) return -1;
  if (VLIBCConfSupportUart2()) return SendSerial(event, length);
  return SendDriver(event, length, data);
}
