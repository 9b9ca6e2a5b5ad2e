// Error state and the log-line append.
#include "test_files.h"

#include <kestcore.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using testutil::Slurp;

TEST(ErrorState, FreshThreadIsClearWhileAnotherHoldsAnError) {
  VLIBCErrSet(VLIBC_ERR_OPEN, "here.cpp", 42);
  // Nonzero starting values, so a thread that skipped a read would fail the checks.
  unsigned code = 1;
  const char *file = "x";
  int line = 1;
  std::thread t([&] {
    code = VLIBCErrGet();
    file = VLIBCErrFileGet();
    line = VLIBCErrLineGet();
  });
  t.join();
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_STREQ(VLIBCErrFileGet(), "here.cpp");
  EXPECT_EQ(VLIBCErrLineGet(), 42);
}

// Builds the suffix as log lines print it: "%04X" pads to four upper-case hex digits, so
// VLIBC_ERR_NONE gives 0x0000.
TEST(ErrorState, SuffixPrintsFourUpperHexDigits) {
  struct {
    unsigned code;
    const char *text;
  } cases[] = {{VLIBC_ERR_BAD_PARAMETER, "[0x0D00 f.c:7]"}, {VLIBC_ERR_EXEC, "[0x2A00 f.c:7]"},
               {VLIBC_ERR_NONE, "[0x0000 f.c:7]"}, {VLIBC_ERR_VOLUME_TABLE, "[0xF100 f.c:7]"}};
  for (auto &c : cases) {
    VLIBCErrSet(c.code, "f.c", 7);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrFileGet(), VLIBCErrLineGet());
    EXPECT_STREQ(buf, c.text);
  }
}

// Each call appends the text and one newline and adds none before it: after "no newline" was
// written with no end of line, "second" runs on from it. An empty text adds a bare newline.
TEST(ErrLogSet, AppendsTextAndOneNewline) {
  const std::string path = "/tmp/errlog_append.log";
  std::remove(path.c_str());
  ASSERT_EQ(VLIBCErrLogSet(path.c_str(), "first"), 0);
  EXPECT_EQ(Slurp(path), "first\n");
  {
    std::ofstream o(path, std::ios::app);
    o << "no newline";
  }
  ASSERT_EQ(VLIBCErrLogSet(path.c_str(), "second"), 0);
  ASSERT_EQ(VLIBCErrLogSet(path.c_str(), ""), 0);
  EXPECT_EQ(Slurp(path), "first\nno newlinesecond\n\n");
  // Percent signs are text, not a format.
  ASSERT_EQ(VLIBCErrLogSet(path.c_str(), "%s %n %d"), 0);
  EXPECT_EQ(Slurp(path), "first\nno newlinesecond\n\n%s %n %d\n");
}

TEST(ErrLogSet, Failures) {
  // Cleared first, so each code checked is the one the failing call recorded.
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCErrLogSet(nullptr, "x"), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(VLIBCErrLogSet("/tmp/x.log", nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  // A file in a folder that does not exist cannot be opened: VLIBC_ERR_OPEN, recorded with
  // error_log_set.cpp as its file.
  EXPECT_EQ(VLIBCErrLogSet("/tmp/no/such/dir/x.log", "x"), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_STREQ(VLIBCErrFileGet(), "error_log_set.cpp");
}

// Operations that share their checks and their line walk with others still
// record their own source file, so that "[code file:line]" names the
// operation that failed.
TEST(ErrorState, SharedCodeRecordsTheCallingOperationsFile) {
  char dir_tmpl[] = "/tmp/errsite.XXXXXX";
  ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
  const std::string dir = dir_tmpl;
  const std::string missing = dir + "/missing.conf";
  // One list and one hash serve every case and are freed after the loop.
  VLIBCSzList *l = VLIBCSzListAlloc(64);
  VLIBCSzHash *h = VLIBCSzHashAlloc(64);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(h, nullptr);
  struct Case {
    const char *file;
    unsigned code;
    std::function<int()> call;
  } cases[] = {
      {"str_sep.cpp", VLIBC_ERR_BAD_PARAMETER, [&] { return VLIBCStrSep(nullptr, ",", &l); }},
      {"str_tok.cpp", VLIBC_ERR_BAD_PARAMETER, [&] { return VLIBCStrTok("a,b", nullptr, &l); }},
      {"file_read_lines.cpp", VLIBC_ERR_OPEN, [&] { return VLIBCFileReadLines(missing.c_str(), &l); }},
      {"file_enum_section.cpp", VLIBC_ERR_OPEN, [&] { return VLIBCFileEnumSection(missing.c_str(), &l); }},
      {"file_get_pair.cpp", VLIBC_ERR_OPEN, [&] { return VLIBCFileGetPair(missing.c_str(), &h); }},
      {"file_get_section.cpp", VLIBC_ERR_OPEN, [&] { return VLIBCFileGetSection(missing.c_str(), "s", &h); }},
      {"file_get_keys.cpp", VLIBC_ERR_OPEN, [&] { return VLIBCFileGetKeys(missing.c_str(), nullptr, &h, "="); }},
      // A directory in place of the file is refused before anything is written.
      {"file_set_key_value.cpp", VLIBC_ERR_OPEN, [&] { return VLIBCFileSetKeyValue(dir.c_str(), "k", "v", nullptr); }},
      {"file_set_keys.cpp", VLIBC_ERR_OPEN, [&] { return VLIBCFileSetKeys(dir.c_str(), h, nullptr, nullptr); }},
  };
  for (const Case &c : cases) {
    // Each case starts from VLIBC_ERR_NONE and sentinel.cpp, so a call that failed without
    // recording its own site would leave sentinel.cpp and fail the file check.
    VLIBCErrSet(VLIBC_ERR_NONE, "sentinel.cpp", 1);
    EXPECT_EQ(c.call(), -1) << c.file;
    EXPECT_EQ(VLIBCErrGet(), c.code) << c.file;
    EXPECT_STREQ(VLIBCErrFileGet(), c.file);
  }
  VLIBCSzListFree(l);
  VLIBCSzHashFree(h);
  // rmdir succeeds only on an empty folder, so it also shows that no case left a file in dir.
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

}  // namespace
