// Text helpers of the full compatibility check: patch texts with one
// argument, language codes, version labels.
#include "updt_fullcheck.h"
#include "updt_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case shows that only the first two-character sequence "%s" takes the argument. Every other
// percent sequence is copied as it stands, including "%%", "%d", "%n" and a lone "%". The argument
// itself is copied literally. The return value must equal the length of the expected text.
TEST(TextFormat, OnlyTheFirstPlaceholderTakesTheArgument) {
  struct {
    const char *text;
    const char *arg;
    const char *expected;
  } cases[] = {
      {"Update to %s first.", "KOS 6.0", "Update to KOS 6.0 first."},
      {"%s", "x", "x"},
      {"%s%s", "x", "x%s"},
      {"%n%s%n", "x", "%nx%n"},
      {"100%% %d %s", "x", "100%% %d x"},
      {"%", "x", "%"},
      {"%%s", "x", "%x"},  // the first "%s" pair of characters, as printf never would see it
      {"", "x", ""},
      {"plain", "x", "plain"},
      {"a %s b", "", "a  b"},
      {"a %s b", "%n%s", "a %n%s b"},  // the argument is never a format either
  };
  for (const auto &c : cases) {
    // 64 bytes is more than any expected text needs, so no case here is cut short.
    char buf[64];
    size_t n = UPDTTextFormat(buf, sizeof(buf), c.text, c.arg);
    EXPECT_STREQ(buf, c.expected) << c.text;
    EXPECT_EQ(n, std::string(c.expected).size());
  }
}

// With 8 bytes, at most 7 characters plus the terminator fit. For example, "ab" plus "01234" gives
// 7, and the rest of the argument is dropped. The return value is the written length, not the
// length the full text would have had.
TEST(TextFormat, CutsSilentlyToTheBuffer) {
  char buf[8];
  EXPECT_EQ(UPDTTextFormat(buf, sizeof(buf), "ab%scd", "0123456789"), 7u);
  EXPECT_STREQ(buf, "ab01234");
  EXPECT_EQ(UPDTTextFormat(buf, sizeof(buf), "abcdefghijk", "x"), 7u);
  EXPECT_STREQ(buf, "abcdefg");
  char one[1] = {'z'};
  // A one-byte buffer takes only the terminator, so the 'z' is overwritten and 0 is returned. A
  // null buffer also gives 0.
  EXPECT_EQ(UPDTTextFormat(one, 1, "%s", "x"), 0u);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(UPDTTextFormat(nullptr, 8, "a", "b"), 0u);
}

// Letters, digits, '_' and '-' pass. Empty text, dots, slashes, blanks, '%', tabs and non-ASCII
// bytes are all refused, as is a null pointer.
TEST(LangCode, OnlyPlainNames) {
  for (const char *ok : {"enu", "ger", "zh_TW", "pt-BR", "A9"}) EXPECT_TRUE(UPDTLangCodeValid(ok)) << ok;
  for (const char *bad : {"", "..", "../x", "a/b", "a b", "x%n", ".", "a.b", "\t", "é"})
    EXPECT_FALSE(UPDTLangCodeValid(bad)) << bad;
  EXPECT_FALSE(UPDTLangCodeValid(nullptr));
}

// The cases pin the label boundaries. Release 200 gives "2.1", and 201 and 402 give "4.3". 403 and
// 499 give "5.0". At release 500 the build decides: 5564 still gives "5.2-5565", and 5565 already
// gives "6.0-7321".
TEST(VersionLabel, ByReleaseAndBuild) {
  struct {
    int release, build;
    const char *label;
  } cases[] = {{200, 1, "2.1"},       {201, 1, "4.3"},       {402, 1, "4.3"},       {403, 1, "5.0"},
               {499, 9999, "5.0"},    {500, 5564, "5.2-5565"}, {502, 5000, "5.2-5565"}, {500, 5565, "6.0-7321"},
               {602, 7320, "6.0-7321"}};
  for (const auto &c : cases) EXPECT_STREQ(UPDTFullCheckVersionLabel(c.release, c.build), c.label);
}

}  // namespace
