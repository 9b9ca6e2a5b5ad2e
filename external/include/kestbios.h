// The kestbios driver (/dev/kestbios): records and requests, and the small
// seam through which every call to the driver goes. Tests replace the seam
// with a recording fake; the appliance uses the real device.
#ifndef KESTBIOS_H
#define KESTBIOS_H

#include <cstdint>
#include <sys/ioctl.h>

#define KESTBIOS_DEVICE "/dev/kestbios"

// Front-panel event record.
struct KestBiosEvent {
  int64_t event;
  int64_t length;
  char data[128];
};
static_assert(sizeof(KestBiosEvent) == 144, "driver record layout");

// One power-on time: minute, hour, weekday mask (bit 0..6; 0x7f every day).
struct KestPowerOnEntry {
  uint8_t minute;
  uint8_t hour;
  uint8_t weekdays;
};

// Power-on schedule: local time for callers, UTC for the driver.
struct KestPowerOnSchedule {
  int32_t count;
  int32_t enabled;
  KestPowerOnEntry entries[100];
};
static_assert(sizeof(KestPowerOnSchedule) == 308, "driver schedule layout");

// Current time as the driver reports it: seconds, minutes, hours, then
// four bytes this system does not use.
struct KestBiosTime {
  uint8_t second;
  uint8_t minute;
  uint8_t hour;
  uint8_t rest[4];
};
static_assert(sizeof(KestBiosTime) == 7, "driver time layout");

#define KESTBIOS_REQ_EVENT _IOWR('K', 1, KestBiosEvent)              // 0xc0904b01
#define KESTBIOS_REQ_POWER_ON _IOWR('K', 0x13, KestPowerOnSchedule)  // 0xc1344b13
#define KESTBIOS_REQ_TIME _IOWR('K', 5, KestBiosTime)                // 0xc0074b05

// The driver seam: open the device, issue a request, close it.
struct KestBiosDriver {
  int (*open)(void);                                     // descriptor or -1
  int (*request)(int fd, unsigned long req, void *arg);  // ioctl result
  void (*close)(int fd);
};

// The driver in use (the real device unless a test installed another).
const KestBiosDriver *KESTBiosDriverGet(void);
// Installs a driver; nullptr puts the real device back.
void KESTBiosDriverSet(const KestBiosDriver *driver);

// Owns one open of the driver for the length of a scope.
class KestBiosHandle {
 public:
  KestBiosHandle() : drv_(KESTBiosDriverGet()), fd_(drv_->open()) {}
  KestBiosHandle(const KestBiosHandle &) = delete;
  KestBiosHandle &operator=(const KestBiosHandle &) = delete;
  ~KestBiosHandle() {
    if (fd_ >= 0) drv_->close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int request(unsigned long req, void *arg) { return drv_->request(fd_, req, arg); }

 private:
  const KestBiosDriver *drv_;
  int fd_;
};

#endif
