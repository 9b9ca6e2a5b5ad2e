#define KEST_UNIT "nvme_smart_info_get"  // the units compiled in log as the library does
// The SMART list helpers inside libkestnvme: appending nodes and reading the
// 16-byte counters. Compiled in from the library's own units, since the
// library does not export them.
#include "nvme_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SmartList, AppendKeepsOrderAndRefusesMissingTexts) {
  NVME_SMART_INFO_LIST *head = nullptr, *tail = nullptr;
  ASSERT_EQ(ListAdd(&head, &tail, "a", "1"), 0);
  ASSERT_EQ(ListAdd(&head, &tail, "b", "2"), 0);
  struct {
    NVME_SMART_INFO_LIST **head;
    NVME_SMART_INFO_LIST **tail;
    const char *name;
    const char *value;
  } refused[] = {
      {&head, &tail, "name", nullptr},
      {&head, &tail, nullptr, "v"},
      {nullptr, &tail, "n", "v"},
      {&head, nullptr, "n", "v"},
  };
  for (const auto &c : refused) EXPECT_EQ(ListAdd(c.head, c.tail, c.name, c.value), -1);
  std::vector<std::string> got;
  for (NVME_SMART_INFO_LIST *n = head; n; n = n->pNext) got.push_back(std::string(n->szName) + "=" + n->szValue);
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(tail->pNext, nullptr);
  KESTNVMeSmartInfoFree(head);
}

TEST(SmartList, CountersAsLongDouble) {
  struct {
    const char *hex;  // 32 hexadecimal digits, most significant first
    const char *text;
  } cases[] = {
      {"0000000000000000ffffffffffffffff", "18446744073709551615"},
      {"00000000000000010000000000000000", "18446744073709551616"},
      {"00000000000000010000000000000001", "18446744073709551616"},
      {"ffffffffffffffffffffffffffffffff", "340282366920938463463374607431768211456"},
  };
  for (const auto &c : cases) {
    unsigned char b[16] = {};
    for (int i = 0; i < 16; i++) {
      unsigned v = 0;
      std::sscanf(c.hex + 2 * (15 - i), "%2x", &v);
      b[i] = static_cast<unsigned char>(v);
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.0Lf", toDouble(b));
    EXPECT_STREQ(text, c.text) << c.hex;
  }
}

}  // namespace
