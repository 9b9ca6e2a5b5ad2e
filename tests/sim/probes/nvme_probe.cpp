// Test driver for the simulator tests: calls one libkestnvme function with
// the arguments of the command line and prints what it returned. Covers the
// functions that kestnvme does not offer and the library's own edge cases.
#include <kestnvme.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// "-" on the command line becomes a null pointer, so tests can reach the library's null-argument
// branches.
static const char *Arg(char **argv, int i) {
  // "-" stands for a null pointer.
  return strcmp(argv[i], "-") == 0 ? nullptr : argv[i];
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  std::string cmd = argv[1];
  // need(n) ends the probe with status 2 and a message when fewer than n arguments follow the
  // command; "prefix nvme0", with argc 3 under the 4 required, exits this way.
  auto need = [&](int n) {
    if (argc < n + 2) {
      fprintf(stderr, "%s needs %d arguments\n", cmd.c_str(), n);
      exit(2);
    }
  };
  if (cmd == "is") {
    need(1);
    printf("rc=%d\n", KESTNVMeIsNVMeSSD(Arg(argv, 2)));
  } else if (cmd == "support") {
    need(1);
    printf("rc=%d\n", KESTNVMeCheckSupportAndNVMeSSD(Arg(argv, 2)));
  } else if (cmd == "prefix" || cmd == "name") {
    need(2);
    int size = atoi(argv[3]);
    // size + 8 bytes of '#', so there is room past size and an unwritten byte shows as '#'; zero
    // or negative sizes get 8 bytes but size still reaches the call unchanged, to exercise the
    // library's refusal.
    std::vector<char> buf(size > 0 ? size + 8 : 8, '#');
    int rc = cmd == "prefix" ? KESTNVMeDevPathPrefixAdd(Arg(argv, 2), buf.data(), size)
                             : KESTNVMeDevNameGet(Arg(argv, 2), buf.data(), size);
    // Shows at most the buffer and whether the result stayed inside it.
    bool terminated = size > 0 && memchr(buf.data(), 0, size) != nullptr;
    // %.*s prints at most size bytes, so a result with no terminator inside the buffer still
    // prints without reading past it.
    printf("rc=%d terminated=%d value=%.*s\n", rc, terminated, size > 0 ? size : 0, buf.data());
  } else if (cmd == "raw") {
    need(3);
    int len = atoi(argv[4]);
    // At least one byte so buf[0] can be printed when len is 0 or negative; len itself goes to the
    // call as given.
    std::vector<unsigned char> buf(len > 0 ? len : 1);
    int rc = KESTNVMeCmdRawBinaryGet(Arg(argv, 2), Arg(argv, 3), buf.data(), len);
    printf("rc=%d first=%02x\n", rc, buf[0]);
  } else if (cmd == "serial") {
    need(3);
    int cf = atoi(argv[3]), cs = atoi(argv[4]);
    // The same one-byte floor for both buffers; their contents are printed only when rc is 0.
    std::vector<char> firm(cf > 0 ? cf : 1), serial(cs > 0 ? cs : 1);
    int rc = KESTNVMeFirmAndSerialRead(Arg(argv, 2), firm.data(), cf, serial.data(), cs);
    printf("rc=%d firm=[%s] serial=[%s]\n", rc, rc == 0 ? firm.data() : "", rc == 0 ? serial.data() : "");
  } else if (cmd == "slot") {
    need(1);
    const NVME_SLOT_INFO *s = KESTNVMeSlotInfoGet(Arg(argv, 2));
    if (s)
      printf("pattern=%s card=%d port=%d kind=%d\n", s->szPattern, s->cardSlot, s->portType, s->slotKind);
    else
      printf("none\n");
  } else if (cmd == "byloc") {
    need(3);
    int size = atoi(argv[4]);
    // Zero-filled, and printed only when rc is 0.
    std::vector<char> buf(size > 0 ? size : 1, 0);
    int rc = KESTNVMeDevGetByLoc(atoi(argv[2]), atoi(argv[3]), buf.data(), size);
    printf("rc=%d dev=%s\n", rc, rc == 0 ? buf.data() : "");
  } else if (cmd == "feature-set") {
    need(3);
    printf("rc=%d\n", KESTNVMeFeatureSet(Arg(argv, 2), atoi(argv[3]), atoi(argv[4])));
  } else if (cmd == "feature-get") {
    need(2);
    // -12345 stays when the call does not write value, showing whether a failure left the output
    // alone.
    int value = -12345;
    int rc = KESTNVMeFeatureGet(Arg(argv, 2), atoi(argv[3]), &value);
    printf("rc=%d value=%d\n", rc, value);
  } else if (cmd == "critical") {
    need(1);
    int w = -1;
    int rc = KESTNVMeCriticalWarningGet(Arg(argv, 2), &w);
    printf("rc=%d warning=%d\n", rc, w);
  } else if (cmd == "temperature") {
    need(1);
    printf("rc=%d\n", KESTNVMeTemperatureGet(Arg(argv, 2)));
  } else if (cmd == "erase") {
    need(1);
    printf("rc=%d\n", KESTNVMeSecureErase(Arg(argv, 2)));
  } else if (cmd == "erase-time") {
    printf("rc=%d\n", KESTNVMeEraseTimeGet());
  } else if (cmd == "smart-free-null") {
    // Passes null to the free function; reaching the "rc=0" line shows that it returned.
    KESTNVMeSmartInfoFree(nullptr);
    printf("rc=0\n");
  } else {
    return 2;
  }
  return 0;
}
