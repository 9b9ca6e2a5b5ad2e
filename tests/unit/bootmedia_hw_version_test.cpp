// Hardware model string (runs inside the simulator: writes the kernel file
// under its private /proc/sys/kernel).
#include "kest_factory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

TEST(KESTHWVersionGet, ModelCutAtJ) {
  const struct {
    const char *line;
    int size;
    int rc;
    const char *model;
  } cases[] = {
      {"DS-X100-j12-r3\n", 32, 0, "DS-X100"},
      {"DS-X100\n", 32, 0, "DS-X100\n"},
      {"-jonly\n", 32, 0, ""},
      {"DS-X100-j12\n", 4, 0, "DS-"},
      {"ABCDEFGHIJ-j1\n", 6, 0, "ABCDE"},
      {"", 32, -1, nullptr},
      {"DS-X100\n", 0, -1, nullptr},
  };
  for (const auto &c : cases) {
    std::ofstream(KEST_HW_VERSION_PATH, std::ios::trunc) << c.line;
    char buf[64];
    std::memset(buf, 'Z', sizeof(buf));
    EXPECT_EQ(KESTHWVersionGet(buf, c.size), c.rc) << c.line;
    if (c.model != nullptr) {
      EXPECT_STREQ(buf, c.model) << c.line;
      // Nothing written past the caller's size.
      EXPECT_EQ(buf[c.size], 'Z') << c.line;
    }
  }
  EXPECT_EQ(KESTHWVersionGet(nullptr, 32), -1);
  unlink(KEST_HW_VERSION_PATH);
  char buf[32];
  EXPECT_EQ(KESTHWVersionGet(buf, sizeof(buf)), -1);
}

}  // namespace
