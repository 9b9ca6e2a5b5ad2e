// A recording stand-in for the kestbios driver, installed through the
// driver seam.
#ifndef PANEL_FAKE_BIOS_H
#define PANEL_FAKE_BIOS_H

#include "kestbios.h"

#include <cstring>
#include <string>
#include <vector>

struct FakeBiosCall {
  unsigned long request;
  std::string bytes;  // what the request carried, as the driver saw it
};

struct FakeBios {
  // These static members are shared by every test in the process. Install resets them, so any test
  // reading them must call Install first.
  static inline std::vector<FakeBiosCall> calls;
  static inline int opens = 0;
  static inline bool openFails = false;
  static inline int requestResult = 0;
  static inline KestBiosTime now = {};

  static int Open() {
    ++opens;
    // Returns -1 when openFails is set, and otherwise a fixed non-negative handle that Request and
    // Close ignore.
    return openFails ? -1 : 42;
  }
  static int Request(int, unsigned long req, void *arg) {
    // The byte count comes from bits 16–29 of the request code. For example, 0xc0904b01 gives 0x90
    // = 144 bytes. arg must point to at least that many bytes.
    size_t size = (req >> 16) & 0x3fff;
    // The time is copied in before recording, so the recorded bytes are what the caller reads
    // back.
    if (req == KESTBIOS_REQ_TIME) std::memcpy(arg, &now, sizeof(now));
    calls.push_back({req, std::string(static_cast<const char *>(arg), size)});
    return requestResult;
  }
  static void Close(int) {}

  static void Install() {
    // Static, so the pointer handed to KESTBiosDriverSet stays valid after Install returns.
    static const KestBiosDriver drv = {Open, Request, Close};
    calls.clear();
    opens = 0;
    openFails = false;
    requestResult = 0;
    now = {};
    KESTBiosDriverSet(&drv);
  }
  static void Remove() { KESTBiosDriverSet(nullptr); }
};

#endif
