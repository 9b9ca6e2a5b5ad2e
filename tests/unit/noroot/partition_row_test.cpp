// The partition row that the capacity check reads from sfdisk: which lines
// give a partition and what they give.
#include "updt_checks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct RowCase {
  const char *name;
  const char *line;
  int64_t sectors;  // -1: not a partition row
  uint64_t start, type;
};

const RowCase kRows[] = {
    {"dos row", "/dev/sda1          2048  532129  530082 83 Linux\n", 530082, 2048, 0x83},
    {"tabs", "/dev/sda3\t1333332\t9999999\t8666668\tfd\tLinux raid\n", 8666668, 1333332, 0xfd},
    {"type with 0x", "/dev/sda2 532130 1333330 801201 0x82 swap\n", 801201, 532130, 0x82},
    {"nothing after the type", "/dev/sda1 2048 532129 530082 83\n", -1, 0, 0},
    {"four fields", "/dev/sda1 2048 532129 530082\n", -1, 0, 0},
    {"signed start", "/dev/sda1 -2048 532129 530082 83 Linux\n", -1, 0, 0},
    {"sectors beyond int64", "/dev/sda1 2048 1 9223372036854775808 83 Linux\n", -1, 0, 0},
    {"type not hexadecimal", "/dev/sda1 2048 532129 530082 8g Linux\n", -1, 0, 0},
    // A field that starts with other white space than a blank is not a
    // number: strtoll would skip the \v and read a negative count, strtoull
    // a start sector near 2^64 (found by fuzz_sfdisk_row).
    {"vertical tab before a negative count", "/dev/sda1 2048 532129 \v-5 83 Linux\n", -1, 0, 0},
    {"vertical tab before a negative start", "/dev/sda1 \v-1 532129 530082 83 Linux\n", -1, 0, 0},
    {"carriage return before the type", "/dev/sda1 2048 532129 530082 \r83 Linux\n", -1, 0, 0},
};

TEST(PartitionRow, Cases) {
  for (const RowCase &c : kRows) {
    uint64_t start = 7, type = 7;
    EXPECT_EQ(PartitionRowParse(c.line, &start, &type), c.sectors) << c.name;
    if (c.sectors >= 0) {
      EXPECT_EQ(start, c.start) << c.name;
      EXPECT_EQ(type, c.type) << c.name;
    } else {
      EXPECT_EQ(start, 7u) << c.name << ": start left alone";
      EXPECT_EQ(type, 7u) << c.name << ": type left alone";
    }
  }
}

}  // namespace
