// Key-value configuration files: lookups, line tests, listings, readers and
// the atomic writers.
#include "test_files.h"

#include <kestcore.h>
#include <kestcore/atomic_file.hpp>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testutil::Slurp;

using testutil::Spit;

// lstat does not follow links, so a dangling link still counts as existing.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Names in dir that look like a temporary file of base ("base.XXXXXX").
std::vector<std::string> TempsOf(const std::string &dir, const std::string &base) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // A temporary name is base, a dot and six characters: "settings.conf.Ab12Cd" is 13 + 7 = 20
    // bytes and starts with "settings.conf."; "settings.conf.backup" has the same shape and
    // matches too.
    if (n.size() == base.size() + 7 && n.compare(0, base.size() + 1, base + ".") == 0) out.push_back(n);
  }
  closedir(d);
  return out;
}

std::vector<std::string> Items(const VLIBCSzList *l) {
  std::vector<std::string> out;
  // Items in index order, 0 to count - 1, as VLIBCSzListGet returns them.
  for (int i = 0; i < l->count; i++) out.push_back(VLIBCSzListGet(l, i));
  return out;
}

std::map<std::string, std::string> Entries(const VLIBCSzHash *h) {
  std::map<std::string, std::string> out;
  // Walks every slot and keeps those holding a key, so the map has the hash's entries whatever
  // slot they landed in and however the table grew.
  for (int i = 0; i < h->slots; i++)
    if (h->slot[i].key != nullptr) out[h->slot[i].key] = h->slot[i].value;
  return out;
}

// rm -rf of one or two paths, run as an argument vector; its exit status.
int RemoveTrees(const std::string &a, const std::string &b = std::string()) {
  // Runs rm with an argument vector, so no shell parses the paths, and "--" keeps a path starting
  // with '-' from being read as an option; the second form removes both trees in one run.
  return b.empty() ? VLIBCExecl("/bin/rm", VLIBC_FORK_DEFAULT, "-rf", "--", a.c_str(), nullptr)
                   : VLIBCExecl("/bin/rm", VLIBC_FORK_DEFAULT, "-rf", "--", a.c_str(), b.c_str(), nullptr);
}

// Each test gets its own mkdtemp folder with path_ naming settings.conf inside it, not yet
// created; TearDown removes the whole tree and fails the test if rm does not exit 0.
class KvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/settings.conf";
  }
  void TearDown() override {
    ASSERT_EQ(RemoveTrees(dir_), 0);
  }
  std::string dir_, path_;
};

// ---------------------------------------------------------------- lookups

TEST_F(KvFile, GetKeyValueReadsTheFormat) {
  // The result is the value length plus one for the terminator, 0 when not found: "quoted value"
  // is 12 bytes, so 13. Surrounding blanks and one balanced pair of quotes are dropped; an
  // unbalanced quote stays ("\"unbalanced" gives 12). A key line with nothing after '=' ends the
  // search: "key=\nkey=3" is not found, and with VLIBC_KEY_LAST "key=1\nkey=\nkey=3" keeps "1".
  // Blanks or "\r" after '=' give an empty value, result 1.
  struct Case {
    const char *text;
    const char *key;
    int flags;
    int result;
    const char *value;  // expected buffer when found
  } cases[] = {
      {"key=\"v\"\n", "key", 0, 2, "v"},
      {"key = \"quoted value\" \t\n", "key", 0, 13, "quoted value"},
      {"key=\"  inner blanks \"\n", "key", 0, 16, "  inner blanks "},
      {"key=\"\"\n", "key", 0, 1, ""},
      {"key=   \n", "key", 0, 1, ""},
      {"key=\r\n", "key", 0, 1, ""},
      {"key=\n", "key", 0, 0, nullptr},
      {"key\n", "key", 0, 0, nullptr},
      {"key", "key", 0, 0, nullptr},
      {"KEY=v\n", "key", 0, 0, nullptr},
      {"#key=v\n", "key", 0, 0, nullptr},
      {";key=v\n", "key", 0, 0, nullptr},
      {"  #key=v\n", "#key", 0, 2, "v"},
      {"key=1\nkey=2\n", "key", 0, 2, "1"},
      {"key=1\nkey=2\n", "key", VLIBC_KEY_LAST, 2, "2"},
      {"key=1\nkey=\nkey=3\n", "key", VLIBC_KEY_LAST, 2, "1"},
      {"key=\nkey=3\n", "key", 0, 0, nullptr},
      {"==key=v\n", "key", 0, 2, "v"},
      {"key=a=b\n", "key", 0, 4, "a=b"},
      {"key=a\"b\"\n", "key", 0, 5, "a\"b\""},
      {"key=back\\slash\n", "key", 0, 11, "back\\slash"},
      {"key=\"unbalanced\n", "key", 0, 12, "\"unbalanced"},
      {"key=\x0bvt\x0b\n", "key", 0, 5, "\x0bvt\x0b"},
      {"other=1\nkey=last line without newline", "key", 0, 26, "last line without newline"},
      {"[a]\nkey=1\n[b]\nkey=2\n", "key", 0, 2, "1"},
      {"\"key\"=q\n", "key", 0, 2, "q"},
      {"keyed=1\nkey=2\n", "key", 0, 2, "2"},
      {"x=key\n", "key", 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Spit(path_, c.text);
    char buf[64];
    // Filled with 'X' so a value written without its terminator would fail the string comparison.
    std::memset(buf, 'X', sizeof(buf));
    // Cleared first, so the KEY_NOT_FOUND checked below is this lookup's.
    VLIBCErrSet(0, "none", 0);
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), c.key, buf, sizeof(buf), c.flags), c.result);
    if (c.value != nullptr)
      EXPECT_STREQ(buf, c.value);
    else
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_KEY_NOT_FOUND);
  }
}

// "abcd" needs 5 bytes with its terminator: size 5 fits, size 4 fails and leaves the buffer
// untouched; a null buffer with size 0 asks for the length alone and returns 5, a null buffer with
// a size is a bad parameter.
TEST_F(KvFile, GetKeyValueBufferRules) {
  Spit(path_, "k=abcd\n");
  struct Case {
    bool with_buffer;
    int size;
    int result;
    unsigned err;
  } cases[] = {
      {true, 5, 5, 0},                            // exactly size - 1 characters fit
      {true, 4, -1, VLIBC_ERR_BUFFER_TOO_SMALL},  // one more does not
      {true, 0, -1, VLIBC_ERR_BUFFER_TOO_SMALL},
      {false, 0, 5, 0},  // length only
      {false, 8, -1, VLIBC_ERR_BAD_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    char buf[16] = "untouched";
    VLIBCErrSet(0, "none", 0);
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", c.with_buffer ? buf : nullptr, c.size, 0), c.result);
    EXPECT_EQ(VLIBCErrGet(), c.err);
    if (c.with_buffer) {
      EXPECT_STREQ(buf, c.result > 0 ? "abcd" : "untouched");
    }
  }
}

// With VLIBC_KEY_LAST the first "ab" (3 bytes) fits the 4-byte buffer and is written; the later
// "abcdefgh" needs 9, so the call returns -1 with "ab" still in buf.
TEST_F(KvFile, GetKeyValueLastOccurrenceTooLongKeepsTheEarlierValue) {
  Spit(path_, "k=ab\nk=abcdefgh\n");
  char buf[4];
  EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", buf, sizeof(buf), VLIBC_KEY_LAST), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buf, "ab");
}

TEST_F(KvFile, GetKeyValueFailures) {
  Spit(path_, "k=v\n");
  char buf[8];
  // A negative flags value is a bad parameter like a null path or key, and a missing file is an
  // open failure rather than "not found".
  struct Case {
    const char *path;
    const char *key;
    int flags;
    unsigned err;
  } cases[] = {
      {nullptr, "k", 0, VLIBC_ERR_BAD_PARAMETER},
      {path_.c_str(), nullptr, 0, VLIBC_ERR_BAD_PARAMETER},
      {path_.c_str(), "k", -1, VLIBC_ERR_BAD_PARAMETER},
      {"/tmp/no/such/file", "k", 0, VLIBC_ERR_OPEN},
      // A directory opens but cannot be read: an error, not "not found".
      {dir_.c_str(), "k", 0, VLIBC_ERR_READ},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    EXPECT_EQ(VLIBCFileGetKeyValue(c.path, c.key, buf, sizeof(buf), c.flags), -1);
    EXPECT_EQ(VLIBCErrGet(), c.err);
  }
}

TEST_F(KvFile, GetKeyValueReadsLinesOfAnyLength) {
  // The wanted value is 200001 bytes ("x" appended), far beyond a 64 KiB block, after a 70000-byte
  // comment line; the "other=" line with the same long value must not be taken for k. With a null
  // buffer the call returns 200002, the length plus terminator.
  std::string longval(200000, 'v');
  std::string filler(70000, '#');
  Spit(path_, filler + "\nother=" + longval + "\nk=" + longval + "x\n");
  EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", nullptr, 0, 0), 200002);
  // Exactly length plus terminator, the smallest buffer the rules accept.
  std::vector<char> buf(200002);
  EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "k", buf.data(), static_cast<int>(buf.size()), 0), 200002);
  EXPECT_EQ(std::string(buf.data()), longval + "x");
}

// The lookup reads in 64 KiB blocks: a key line split by a block boundary
// at any byte is still found, and a key split the same way in a line that
// does not define it is not.
TEST_F(KvFile, GetKeyValueAcrossReadBlocks) {
  // The filler is 27-byte lines and then a line padded with 'x' so that it ends exactly at byte
  // 65536 + shift, where "thekey" starts: from shift -12, where the block boundary falls 12 bytes
  // into the key line, to 12, where it falls in the padding before it.
  for (int shift = -12; shift <= 12; shift++) {
    SCOPED_TRACE(shift);
    std::string filler;
    while (filler.size() < 65536u + shift - 40) filler += "other_setting=\"some value\"\n";
    filler += std::string(65536 + shift - 1 - filler.size(), 'x') + "\n";
    // "x=thekey" follows the defining line: a key name inside a value must neither match nor, with
    // VLIBC_KEY_LAST, replace "found".
    Spit(path_, filler + "thekey = \"found\"\nx=thekey\n");
    char buf[16] = "";
    // 6 is "found" plus the terminator.
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "thekey", buf, sizeof(buf), VLIBC_KEY_LAST), 6);
    EXPECT_STREQ(buf, "found");
    // The second file has the key only as a value, at the same block position, and must give 0.
    Spit(path_, filler + "x=thekey\n");
    EXPECT_EQ(VLIBCFileGetKeyValue(path_.c_str(), "thekey", buf, sizeof(buf), 0), 0);
  }
}

// The comparison ignores case ("Yes" matches YES) but not length ("yess" fails). A missing key or
// an empty value returns if_missing; the 600-byte value and a null value return 0. A missing file
// returns 0, not if_missing, and a null path also records BAD_PARAMETER.
TEST_F(KvFile, CheckKeyValue) {
  Spit(path_, "support=YES\nempty=\nlong=" + std::string(600, 'y') + "\n");
  struct Case {
    const char *key;
    const char *value;
    int if_missing;
    int result;
  } cases[] = {
      {"support", "yes", 0, 1}, {"support", "Yes", 0, 1}, {"support", "no", 0, 0},   {"support", "yess", 0, 0},
      {"missing", "yes", 0, 0}, {"missing", "yes", 7, 7}, {"empty", "", 5, 5},       {"long", "y", 3, 0},
      {"support", nullptr, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(VLIBCFileCheckKeyValue(path_.c_str(), c.key, c.value, c.if_missing), c.result);
  }
  EXPECT_EQ(VLIBCFileCheckKeyValue("/tmp/no/such", "support", "yes", 4), 0);
  EXPECT_EQ(VLIBCFileCheckKeyValue(nullptr, "support", "yes", 4), 0);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// ------------------------------------------------------------- line tests

TEST(KvLine, LineKeyMatch) {
  // A key matches after leading blanks and '=' bytes are skipped and blanks and one pair of quotes
  // around it are dropped; a line holding just the key matches too. '#' or ';' as the first byte
  // makes a comment, but after blanks it is part of the key ("#key"). The match is whole and
  // case-sensitive: "keys" and "Key" do not match "key".
  struct Case {
    const char *line;
    const char *key;
    int result;
  } cases[] = {
      {"key=v\n", "key", 1},      {"  key  = v", "key", 1}, {"\"key\"=v", "key", 1}, {"\" key \"=v", " key ", 1},
      {"key", "key", 1},          {"==key=v", "key", 1},    {"#key=v", "key", 0},    {";key", "key", 0},
      {"Key=v", "key", 0},        {"keys=v", "key", 0},     {"=", "key", 0},         {"", "key", 0},
      {"  #key=v", "#key", 1},    {"[key]", "[key]", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // The function takes a writable char *, so each case passes its own copy rather than a string
    // literal.
    std::string copy = c.line;
    EXPECT_EQ(VLIBCFileLineKeyMatch(&copy[0], c.key), c.result);
  }
  VLIBCErrSet(0, "none", 0);
  EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "k"), 0);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// A section line has '[' as its first byte and ']' as its last byte before trailing whitespace;
// other text after that ']' rejects it ("[a]x"), while a ']' earlier in the line does not ("[a]
// ]").
TEST(KvLine, IsSectionLine) {
  struct Case {
    const char *line;
    int result;
  } cases[] = {
      {"[a]", 1},  {"[a]\n", 1}, {"[a] \t\r\n\v\f", 1}, {"[]", 1},    {"[", 0},  {"[a", 0},
      {" [a]", 0}, {"a]", 0},    {"[a]x", 0},           {"[a] ]", 1}, {"", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(VLIBCFileIsSectionLine(c.line, static_cast<int>(std::strlen(c.line))), c.result);
  }
  EXPECT_EQ(VLIBCFileIsSectionLine("[a]", 2), 0);  // only the first len bytes count
  // A null line counts as not a section.
  EXPECT_EQ(VLIBCFileIsSectionLine(nullptr, 3), 0);
}

// With no flag the pattern may match anywhere, with VLIBC_MATCH_PREFIX only at the start, with
// VLIBC_MATCH_SUFFIX only at the end, a final newline not counted. Lines starting with '#' or ';'
// never match, not even an empty pattern, which matches any other line. VLIBC_MATCH_CASELESS
// compares UTF-8 text, matching the "Stra...e" line against "STRASSE", and a line of invalid UTF-8
// does not match.
TEST(KvLine, LineMatch) {
  struct Case {
    const char *line;
    const char *pattern;
    int flags;
    int result;
  } cases[] = {
      {"volume1", "vol", VLIBC_MATCH_PREFIX, 1},
      {"my volume1", "vol", VLIBC_MATCH_PREFIX, 0},
      {"my volume1", "vol", 0, 1},
      {"my volume1", "xyz", 0, 0},
      {"name.conf\n", ".conf", VLIBC_MATCH_SUFFIX, 1},
      {"name.conf", ".conf", VLIBC_MATCH_SUFFIX, 1},
      {"name.conf.bak\n", ".conf", VLIBC_MATCH_SUFFIX, 0},
      {"a\nb.conf\nc", ".conf", VLIBC_MATCH_SUFFIX, 1},  // the end is the last newline
      {"a.conf\nb\n", ".conf", VLIBC_MATCH_SUFFIX, 0},
      {"nf", ".conf", VLIBC_MATCH_SUFFIX, 0},
      {"Volume1", "vol", VLIBC_MATCH_PREFIX, 0},
      {"Volume1", "vol", VLIBC_MATCH_PREFIX | VLIBC_MATCH_CASELESS, 1},
      {"Stra\xc3\x9f" "e", "STRASSE", VLIBC_MATCH_CASELESS, 1},
      {"#volume1", "vol", 0, 0},
      {";volume1", "", 0, 0},
      {"x", "", 0, 1},
      {"bad \xff utf8", "bad", VLIBC_MATCH_CASELESS, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(VLIBCFileLineMatch(c.line, c.pattern, c.flags), c.result);
  }
  VLIBCErrSet(0, "none", 0);
  // Negative flags are a bad parameter and give 0.
  EXPECT_EQ(VLIBCFileLineMatch("a", "a", -1), 0);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// Links are followed: a link to a regular file counts, while a dangling link, a folder, a FIFO and
// a missing path do not.
TEST_F(KvFile, IsRegular) {
  Spit(path_, "x");
  ASSERT_EQ(symlink(path_.c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(symlink("/tmp/nothing/here", (dir_ + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int result;
  } cases[] = {{path_, 1}, {dir_ + "/link", 1}, {dir_ + "/dangling", 0}, {dir_, 0}, {dir_ + "/fifo", 0},
               {dir_ + "/missing", 0}};
  for (const Case &c : cases) EXPECT_EQ(VLIBCFileIsRegular(c.path.c_str()), c.result) << c.path;
  EXPECT_EQ(VLIBCFileIsRegular(nullptr), 0);
}

// ------------------------------------------------------------ collections

TEST_F(KvFile, EnumSection) {
  // Headers must start at byte 0 (" [indented]" is skipped), keep inner blanks (" spaced "), end
  // at the last ']' ("x]y"), may be empty ("[]") and may be the last line without a newline;
  // "[unclosed" and the '#' line give nothing.
  Spit(path_, "top=1\n[alpha]\na=1\n [indented]\n[ spaced ] \t\n#[comment]\n[x]y]\r\n[unclosed\n[]\n[last]");
  VLIBCSzList *l = VLIBCSzListAlloc(512);
  ASSERT_NE(l, nullptr);
  ASSERT_TRUE(VLIBCSzListPush(&l, "before") >= 0);
  // The count returned is the list's total: "before" plus five names makes 6, the found names
  // appended after what the caller had.
  EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), &l), 6);
  EXPECT_EQ(Items(l), (std::vector<std::string>{"before", "alpha", " spaced ", "x]y", "", "last"}));
  VLIBCSzListFree(l);
}

// A header line of 1023 bytes ("[", 1020 bytes, "]\n") is read; one of 1024 makes the call fail
// with -1.
TEST_F(KvFile, EnumSectionLimitsHeaderLines) {
  VLIBCSzList *l = VLIBCSzListAlloc(512);
  struct Case {
    size_t name_len;  // header line = "[" name "]\n"
    int result;
  } cases[] = {{1020, 1}, {1021, -1}};
  for (const Case &c : cases) {
    VLIBCSzListClear(l);
    Spit(path_, "[" + std::string(c.name_len, 'n') + "]\n");
    EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), &l), c.result) << c.name_len;
  }
  // Long lines that are not headers do not count.
  VLIBCSzListClear(l);
  Spit(path_, std::string(5000, 'k') + "=v\n[s]\n");
  EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), &l), 1);
  EXPECT_EQ(VLIBCFileEnumSection("/tmp/no/such", &l), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_EQ(VLIBCFileEnumSection(path_.c_str(), nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  VLIBCSzListFree(l);
}

// With no flags or both, folders and files are listed; links count as what they lead to (dlink a
// folder, flink a file); the dangling link, the FIFO, "." and ".." are never listed. A pattern
// filters names with the same prefix, suffix and caseless rules as the line matcher.
TEST_F(KvFile, EnumDir) {
  std::string d = dir_ + "/listing";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "/file.d").c_str(), 0755), 0);
  Spit(d + "/file1", "");
  Spit(d + "/file2.conf", "");
  Spit(d + "/other", "");
  ASSERT_EQ(symlink("file1", (d + "/flink").c_str()), 0);
  ASSERT_EQ(symlink("sub", (d + "/dlink").c_str()), 0);
  ASSERT_EQ(symlink("gone", (d + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char *pattern;
    int flags;
    std::set<std::string> names;
  } cases[] = {
      {nullptr, 0, {"sub", "file.d", "file1", "file2.conf", "other", "flink", "dlink"}},
      {nullptr, VLIBC_ENUM_DIR | VLIBC_ENUM_FILE, {"sub", "file.d", "file1", "file2.conf", "other", "flink", "dlink"}},
      {nullptr, VLIBC_ENUM_DIR, {"sub", "file.d", "dlink"}},
      {nullptr, VLIBC_ENUM_FILE, {"file1", "file2.conf", "other", "flink"}},
      {"file", VLIBC_MATCH_PREFIX, {"file.d", "file1", "file2.conf"}},
      {"file", VLIBC_MATCH_PREFIX | VLIBC_ENUM_FILE, {"file1", "file2.conf"}},
      {".conf", VLIBC_MATCH_SUFFIX, {"file2.conf"}},
      {"LINK", VLIBC_MATCH_CASELESS, {"flink", "dlink"}},
      {"i", 0, {"file.d", "file1", "file2.conf", "flink", "dlink"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern ? c.pattern : "(none)");
    VLIBCSzList *l = VLIBCSzListAlloc(64);
    int n = VLIBCFileEnumDir(d.c_str(), c.pattern, &l, c.flags);
    std::vector<std::string> got = Items(l);
    // The return value equals the number of items the call put in the fresh list.
    EXPECT_EQ(n, static_cast<int>(got.size()));
    // Compared as a set since the listing follows the folder's order; the size check below turns
    // any duplicate into a failure.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), c.names);
    EXPECT_EQ(got.size(), c.names.size());  // no duplicates
    VLIBCSzListFree(l);
  }
  VLIBCSzList *l = VLIBCSzListAlloc(64);
  EXPECT_EQ(VLIBCFileEnumDir((d + "/missing").c_str(), nullptr, &l, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  // Negative flags are a bad parameter.
  EXPECT_EQ(VLIBCFileEnumDir(d.c_str(), nullptr, &l, -1), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  VLIBCSzListFree(l);
}

TEST_F(KvFile, GetKeys) {
  // The file mixes comments, a bare key, a leading "==", an indented repeat of a, an empty value,
  // a ':' pair, a value holding '=', and a 3000-byte key.
  Spit(path_,
       "a=1\n#b=2\n;b=3\nc = \"3\" \n==d=4\nbare\n a=5\ne=\nf:6\ng=x=y\n" + std::string(3000, 'L') + "=long\n");
  // With no wanted list every key is read and a later line overrides an earlier one ("a" ends as
  // "5" from " a=5"); with a wanted list the first line wins ("a" is "1") and absent keys are
  // simply missing. seps is a set of separator bytes: under "=:" the line "f:6" gives f, and the
  // split is at the first separator present, so "g=x=y" gives "x=y" under ":=" too. "e=" gives an
  // empty value.
  struct Case {
    std::vector<const char *> wanted;  // empty: all keys
    const char *seps;
    std::map<std::string, std::string> entries;
  } cases[] = {
      {{},
       "=",
       {{"a", "5"}, {"c", "3"}, {"d", "4"}, {"e", ""}, {"g", "x=y"}, {std::string(3000, 'L'), "long"}}},
      {{"a", "c"}, "=", {{"a", "1"}, {"c", "3"}}},
      {{"f", "nothere"}, "=:", {{"f", "6"}}},
      {{"g"}, ":=", {{"g", "x=y"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seps);
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    VLIBCSzList *w = nullptr;
    if (!c.wanted.empty()) {
      w = VLIBCSzListAlloc(512);
      for (const char *k : c.wanted) VLIBCSzListPush(&w, k);
    }
    EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), w, &h, c.seps), static_cast<int>(c.entries.size()));
    EXPECT_EQ(Entries(h), c.entries);
    VLIBCSzListFree(w);
    VLIBCSzHashFree(h);
  }
  // Entries the hash held before count too; the caller's wanted list stays.
  VLIBCSzHash *h = VLIBCSzHashAlloc(512);
  VLIBCSzHashSetValue(&h, "pre", "x");
  VLIBCSzList *w = VLIBCSzListAlloc(512);
  VLIBCSzListPush(&w, "a");
  // 2 counts the whole hash: "pre" from before plus "a".
  EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), w, &h, "="), 2);
  EXPECT_EQ(w->count, 1);
  EXPECT_EQ(VLIBCFileGetKeys("/tmp/no/such", nullptr, &h, "="), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  // Null separators are a bad parameter.
  EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), nullptr, &h, nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  VLIBCSzListFree(w);
  VLIBCSzHashFree(h);
}

// The wanted keys as the private copy of the caller's list holds them: an
// unsorted list without repeats, a sorted one whole. A key wanted twice in a
// sorted list is set by its first two lines (the second wins); reading
// stops once every wanted copy is found.
TEST_F(KvFile, GetKeysCountsRepeatedWantedKeysAsTheListCopyHoldsThem) {
  Spit(path_, "a=1\nb=1\na=2\nc=1\na=3\nb=2\n");
  // Unsorted, the two "a" copies collapse and a takes its first line, "1". Sorted, both copies
  // stay, so lines a=1 and a=2 both set it and "2" wins; four copies against three a lines keep
  // reading to the end, giving "3". For {"b","b","c"}, b=1, c=1 and b=2 fill the three copies and
  // b ends as "2".
  struct Case {
    int mode;
    std::vector<const char *> wanted;
    std::map<std::string, std::string> entries;
  } cases[] = {
      {VLIBC_LIST_UNSORTED, {"a", "a", "b"}, {{"a", "1"}, {"b", "1"}}},
      {VLIBC_LIST_SORTED, {"a", "a", "b"}, {{"a", "2"}, {"b", "1"}}},
      {VLIBC_LIST_SORTED, {"a", "a", "a", "a"}, {{"a", "3"}}},
      {VLIBC_LIST_SORTED, {"b", "b", "c"}, {{"b", "2"}, {"c", "1"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    VLIBCSzList *w = VLIBCSzListAlloc(512);
    for (const char *k : c.wanted) VLIBCSzListPush(&w, k);
    // The sort mode decides the shape of the copy the reader takes, as the rule above the test
    // describes.
    ASSERT_EQ(VLIBCSzListSort(w, c.mode), 0);
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), w, &h, "="), static_cast<int>(c.entries.size()));
    EXPECT_EQ(Entries(h), c.entries);
    VLIBCSzHashFree(h);
    VLIBCSzListFree(w);
  }
}

// Many lines and many wanted keys (present, absent, repeated, with gap
// items) against a line-by-line model of the reader; lines of every shape,
// some longer than a read block, so that lines straddle block boundaries.
TEST_F(KvFile, GetKeysManyKeysMatchesALineByLineModel) {
  // A fixed seed, so the text and the wanted lists are the same on every run and a failure
  // repeats.
  std::mt19937 rng(15);
  std::string text;
  // Line shapes around key K and value V.
  const std::vector<std::vector<std::string>> shapes = {
      {"", "K", "=", "V", "\n"}, {" ", "K", " = \"", "V", "\" \n"}, {"#", "K", "=", "V", "\n"},
      {";", "K", "=", "V", "\n"}, {"", "K", "\n"}, {"==", "K", "=", "V", "\n"}, {"", "K", "=\n"},
      {"", "K", ":", "V", "\n"}};
  // 30000 lines with keys key0 to key11999, so many keys repeat; about one value in 5000 gets
  // 70000 more bytes, longer than a 64 KiB read block.
  for (int i = 0; i < 30000; ++i) {
    std::string key = "key" + std::to_string(rng() % 12000);
    std::string value = "v" + std::to_string(i);
    if (rng() % 5000 == 0) value += std::string(70000, 'x');
    // Each shape is a list of parts in which "K" and "V" stand for the key and value; the comment,
    // bare-key, empty-value and ':' shapes give lines that must be skipped or yield "".
    for (const std::string &part : shapes[rng() % shapes.size()])
      text += part == "K" ? key : part == "V" ? value : part;
  }
  // A last line without newline, found only if the reader handles an unterminated end.
  text += "tail=no newline";
  Spit(path_, text);
  // The model: lines as the reader sees them, first occurrence of each
  // wanted key, stop when all are found.
  auto model = [&](const std::vector<std::string> &wanted) {
    std::map<std::string, std::string> out;
    // left counts the copies of each wanted key and total the distinct keys; a find zeroes left,
    // so repeats in this unsorted list count once.
    std::map<std::string, int> left;
    int total = 0;
    for (const std::string &k : wanted)
      if (left[k]++ == 0) ++total;
    std::istringstream in(text);
    std::string line;
    auto trim = [](std::string s) {
      // Space, tab, CR and LF go first, then one pair of quotes around the whole, which turns the
      // ` K = "V" ` shape back into K and V.
      size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
      s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
      if (s.size() > 1 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
      return s;
    };
    while (total > 0 && std::getline(in, line)) {
      // Empty and comment lines are skipped, leading '=' bytes are passed over, and lines with no
      // '=' after the key (bare key, ':' pair) give nothing; "K=" yields an empty value that still
      // counts as found.
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      size_t kb = line.find_first_not_of('=');
      if (kb == std::string::npos) continue;
      size_t eq = line.find('=', kb);
      if (eq == std::string::npos) continue;
      std::string k = trim(line.substr(kb, eq - kb)), v = trim(line.substr(eq + 1));
      auto it = left.find(k);
      if (it == left.end() || it->second == 0) continue;
      it->second = 0;
      --total;
      out[k] = v;
    }
    return out;
  };
  // Wanted key numbers go up to 14999 but the file's stop at 11999, so about a fifth of them never
  // occur and reading runs to the end, through every long line.
  for (int n : {1, 100, 5000, 15000}) {
    SCOPED_TRACE(n);
    VLIBCSzList *w = VLIBCSzListAlloc(512);
    std::vector<std::string> wanted;
    for (int i = 0; i < n; ++i) {
      std::string k = "key" + std::to_string(rng() % 15000);  // some never in the file
      wanted.push_back(k);
      VLIBCSzListPush(&w, k.c_str());
    }
    // Inserting at count + 2 leaves two gap items before "tail", which the reader must skip;
    // "tail" sits on the unterminated last line.
    VLIBCSzListInsert(&w, w->count + 2, "tail");  // leaves two gap items
    wanted.push_back("tail");
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    // The model gets the same keys without the gaps, so its map is what the reader must produce.
    std::map<std::string, std::string> expect = model(wanted);
    EXPECT_EQ(VLIBCFileGetKeys(path_.c_str(), w, &h, "="), static_cast<int>(expect.size()));
    EXPECT_EQ(Entries(h), expect);
    VLIBCSzHashFree(h);
    VLIBCSzListFree(w);
  }
}

TEST_F(KvFile, GetPair) {
  // Later lines override earlier ones ("e" is "2"); "=b" has no '=' once its leading one is
  // skipped, "nokey" has none, and comments are skipped, leaving 5. " [s]=t" starts with a blank,
  // so it is a key-value line with key "[s]".
  Spit(path_, "a = \"x y\" \n=b\nnokey\n#c=1\n;c=2\nd=\n  e=1\ne=2\nf=g=h\n [s]=t");
  VLIBCSzHash *h = VLIBCSzHashAlloc(512);
  EXPECT_EQ(VLIBCFileGetPair(path_.c_str(), &h), 5);
  EXPECT_EQ(Entries(h), (std::map<std::string, std::string>{
                            {"a", "x y"}, {"d", ""}, {"e", "2"}, {"f", "g=h"}, {"[s]", "t"}}));
  // Many entries make the hash grow; the caller's pointer follows.
  std::string many;
  for (int i = 0; i < 300; i++) many += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
  Spit(path_, many);
  // 305 is the 5 entries kept from the first file plus 300 new: the hash is not cleared between
  // calls and the return counts all of it.
  EXPECT_EQ(VLIBCFileGetPair(path_.c_str(), &h), 305);
  EXPECT_STREQ(VLIBCSzHashGetValue(h, "key299"), "value299");
  EXPECT_EQ(VLIBCFileGetPair("/tmp/no/such", &h), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_EQ(VLIBCFileGetPair(path_.c_str(), nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  VLIBCSzHashFree(h);
}

TEST_F(KvFile, ReadLines) {
  std::string longline(5000, 'z');
  // The 5000-byte line splits as 4 × 1023 + 908, the last piece holding its newline; the empty
  // line is an item of just "\n", and "last" comes without one.
  Spit(path_, "first\n\n" + longline + "\nlast");
  VLIBCSzList *l = VLIBCSzListAlloc(512);
  // Returns 0 on success, not a count; items keep their newlines.
  EXPECT_EQ(VLIBCFileReadLines(path_.c_str(), &l), 0);
  // A line longer than 1023 bytes comes in pieces of 1023, its newline in
  // the last.
  EXPECT_EQ(Items(l), (std::vector<std::string>{"first\n", "\n", std::string(1023, 'z'), std::string(1023, 'z'),
                                                 std::string(1023, 'z'), std::string(1023, 'z'),
                                                 std::string(908, 'z') + "\n", "last"}));
  Spit(path_, "");
  VLIBCSzListClear(l);
  EXPECT_EQ(VLIBCFileReadLines(path_.c_str(), &l), 0);
  // An empty file adds nothing.
  EXPECT_EQ(l->count, 0);
  EXPECT_EQ(VLIBCFileReadLines("/tmp/no/such", &l), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_EQ(VLIBCFileReadLines(dir_.c_str(), &l), -1);
  // A folder opens but cannot be read, so the error is READ, not OPEN.
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_READ);
  VLIBCSzListFree(l);
}

TEST_F(KvFile, GetSection) {
  // Only lines between "[slots]" and the next header count, and only the first "[slots]" section
  // (g=7 under the second is not read); comments, blank lines and "noequal" are skipped and " d=4
  // " is trimmed. Section names are case-sensitive, and an empty or missing section gives 0.
  Spit(path_,
       "top=0\n[ports]\na=1\n[slots]\n;c=3\nb = \"2\"\nnoequal\n  d=4 \n#e=5\n\n[empty]\n\n[next]\nf=6\n[slots]\n"
       "g=7\n");
  struct Case {
    const char *section;
    int result;
    std::map<std::string, std::string> entries;
  } cases[] = {
      {"slots", 2, {{"b", "2"}, {"d", "4"}}},
      {"ports", 1, {{"a", "1"}}},
      {"next", 1, {{"f", "6"}}},
      {"empty", 0, {}},
      {"missing", 0, {}},
      {"Slots", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    VLIBCSzHash *h = VLIBCSzHashAlloc(512);
    EXPECT_EQ(VLIBCFileGetSection(path_.c_str(), c.section, &h), c.result);
    EXPECT_EQ(Entries(h), c.entries);
    VLIBCSzHashFree(h);
  }
  VLIBCSzHash *h = VLIBCSzHashAlloc(512);
  // These failures need only return less than 1, an error or zero.
  EXPECT_LT(VLIBCFileGetSection("/tmp/no/such", "slots", &h), 1);
  EXPECT_LT(VLIBCFileGetSection(path_.c_str(), nullptr, &h), 1);
  VLIBCSzHashFree(h);
}

// ---------------------------------------------------------------- writers

TEST_F(KvFile, SetKeyValueRewrites) {
  // The first line of the key is rewritten and later lines of the same key, indented or not, are
  // dropped; a bare "k" line is rewritten too. An absent key is appended, after a newline added to
  // a last line lacking one. The format's first two %s take key and value, %% gives '%', and other
  // directives are copied as text. Each call returns 1.
  struct Case {
    const char *before;  // null: no file
    const char *key;
    const char *value;
    const char *fmt;
    const char *after;
  } cases[] = {
      {"a=1\nb=2\nc=3\n", "b", "9", nullptr, "a=1\nb=9\nc=3\n"},
      {"a=1\nb=2\n", "z", "9", nullptr, "a=1\nb=2\nz=9\n"},
      {"a=1", "z", "9", nullptr, "a=1\nz=9\n"},
      {"", "z", "9", nullptr, "z=9\n"},
      {nullptr, "z", "9", nullptr, "z=9\n"},
      {"k=1\nx=0\nk=2\n  k = 3\n", "k", "9", nullptr, "k=9\nx=0\n"},
      {"k\nx=0\n", "k", "9", nullptr, "k=9\nx=0\n"},
      {"#k=1\n;k=2\n", "k", "9", nullptr, "#k=1\n;k=2\nk=9\n"},
      {"  #k=1\n", "#k", "9", nullptr, "#k=9\n"},
      {"a = 1 \r\n\n[sec]\n\tb=\"q\"\nk=old\n", "k", "new", nullptr, "a = 1 \r\n\n[sec]\n\tb=\"q\"\nk=new\n"},
      {"k=1\n", "k", "v", "%s=\"%s\"\n", "k=\"v\"\n"},
      {"", "k", "v", "%s: %s (100%%) %d %n %s\n", "k: v (100%) %d %n %s\n"},
      {"K=1\n", "k", "2", nullptr, "K=1\nk=2\n"},
      {"other=k\n", "k", "2", nullptr, "other=k\nk=2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(missing)");
    unlink(path_.c_str());
    // A null before means no file, so the writer must create it.
    if (c.before != nullptr) Spit(path_, c.before);
    EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), c.key, c.value, c.fmt), 1);
    EXPECT_EQ(Slurp(path_), c.after);
    // A successful write leaves no temporary name behind.
    EXPECT_TRUE(TempsOf(dir_, "settings.conf").empty());
  }
}

TEST_F(KvFile, SetKeyValueCopiesOtherLinesByteForByte) {
  // An embedded NUL (hence the explicit length 11), a 100000-byte line and the bytes 0xff 0xfe
  // check that untouched lines pass through as they are; only "k=1" becomes "k=2".
  std::string before = std::string("bin\0ary=\x01\x02\n", 11) + std::string(100000, 'x') + "=long\nk=1\n\xff\xfe\n";
  Spit(path_, before);
  ASSERT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "2", nullptr), 1);
  std::string expect = before;
  expect.replace(expect.find("k=1\n"), 4, "k=2\n");
  EXPECT_EQ(Slurp(path_), expect);
}

// Both writers, 0 and 1, must keep the mode bits including setgid (02755), the owner and the group
// while replacing the inode; chown to these ids needs the test to run as root.
TEST_F(KvFile, WritersKeepOwnerGroupAndMode) {
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
  } cases[] = {{0640, 1234, 5678}, {02755, 0, 100}, {0600, 4321, 0}, {0444, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    for (int writer = 0; writer < 2; writer++) {
      Spit(path_, "a=1\n");
      ASSERT_EQ(chown(path_.c_str(), c.uid, c.gid), 0);
      ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
      struct stat before;
      ASSERT_EQ(stat(path_.c_str(), &before), 0);
      if (writer == 0) {
        ASSERT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "a", "2", nullptr), 1);
      } else {
        VLIBCSzHash *set = VLIBCSzHashAlloc(512);
        VLIBCSzHashSetValue(&set, "a", "2");
        ASSERT_EQ(VLIBCFileSetKeys(path_.c_str(), set, nullptr, nullptr), 1);
        VLIBCSzHashFree(set);
      }
      struct stat after;
      ASSERT_EQ(stat(path_.c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
      EXPECT_EQ(after.st_mode & 07777, c.mode);
      EXPECT_EQ(after.st_uid, c.uid);
      EXPECT_EQ(after.st_gid, c.gid);
      EXPECT_EQ(Slurp(path_), "a=2\n");
    }
  }
}

// A new file gets 0666 under the umask: 0666 & ~027 is 0640.
TEST_F(KvFile, SetKeyValueCreatesWithTheUmask) {
  mode_t old = umask(027);
  EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), 1);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Slurp(path_), "k=v\n");
}

// A folder at the path and a path under missing folders both fail with OPEN for both writers, and
// the folder stays a folder.
TEST_F(KvFile, WritersFailWithoutTouchingAnything) {
  std::string sub = dir_ + "/adir";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  VLIBCSzHash *set = VLIBCSzHashAlloc(512);
  VLIBCSzHashSetValue(&set, "k", "v");
  struct Case {
    std::string path;
    unsigned err;
  } cases[] = {
      {sub, VLIBC_ERR_OPEN},                          // a directory
      {dir_ + "/no/such/dir/file", VLIBC_ERR_OPEN},  // cannot be created
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VLIBCFileSetKeyValue(c.path.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), c.err);
    EXPECT_EQ(VLIBCFileSetKeys(c.path.c_str(), set, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), c.err);
  }
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(VLIBCFileSetKeyValue(nullptr, "k", "v", nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", nullptr, nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  // None of the bad-parameter calls created path_.
  EXPECT_FALSE(Exists(path_));
  VLIBCSzHashFree(set);
}

// A symbolic link at the path is followed, as open(2) would: the file it
// leads to is rewritten (or created) in its own folder, keeping its owner
// and mode, and the link stays a link to it.
TEST_F(KvFile, WritersFollowALinkAtThePath) {
  // A link by absolute path to an existing 0600 file, and a dangling relative link; each runs with
  // both writers.
  struct Case {
    const char *what;
    const char *before;  // null: the target does not exist
    bool relative;
  } cases[] = {{"link to an existing file", "a=1\n", false}, {"dangling link", nullptr, true}};
  for (const Case &c : cases) {
    for (int writer = 0; writer < 2; writer++) {
      SCOPED_TRACE(std::string(c.what) + (writer ? " set keys" : " set key value"));
      const std::string target = dir_ + "/target.conf";
      unlink(target.c_str());
      unlink(path_.c_str());
      if (c.before != nullptr) {
        Spit(target, c.before);
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      }
      // A relative target is resolved from the link's folder, so "target.conf" lands beside path_
      // in dir_.
      ASSERT_EQ(symlink(c.relative ? "target.conf" : target.c_str(), path_.c_str()), 0);
      if (writer == 0) {
        EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), 1);
      } else {
        VLIBCSzHash *set = VLIBCSzHashAlloc(512);
        VLIBCSzHashSetValue(&set, "k", "v");
        EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set, nullptr, nullptr), 1);
        VLIBCSzHashFree(set);
      }
      struct stat st;
      ASSERT_EQ(lstat(path_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      // The target ends with its old content plus the new line, and the path stays a link to it.
      EXPECT_EQ(Slurp(target), std::string(c.before ? c.before : "") + "k=v\n");
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      if (c.before != nullptr) {
        // The mode is kept only where the target already existed.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
      }
      EXPECT_TRUE(TempsOf(dir_, "settings.conf").empty());
      EXPECT_TRUE(TempsOf(dir_, "target.conf").empty());
    }
  }
  unlink(path_.c_str());
}

// A FIFO planted at the path neither holds a writer nor is replaced.
TEST_F(KvFile, WritersNeverReadAFifo) {
  // Opening a FIFO for reading blocks until a writer appears; both writers must fail with OPEN
  // instead, leaving the FIFO where it is.
  for (int writer = 0; writer < 2; writer++) {
    SCOPED_TRACE(writer ? "set keys" : "set key value");
    unlink(path_.c_str());
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    if (writer == 0) {
      EXPECT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), -1);
    } else {
      VLIBCSzHash *set = VLIBCSzHashAlloc(512);
      VLIBCSzHashSetValue(&set, "k", "v");
      EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set, nullptr, nullptr), -1);
      VLIBCSzHashFree(set);
    }
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(TempsOf(dir_, "settings.conf").empty());
  }
  unlink(path_.c_str());
}

// A caller that may write the folder but not read the file (another user's
// settings behind a write-only mode) gets a failure, never a file holding
// only the key it set: every other key would be lost.
TEST_F(KvFile, WritersLeaveAFileTheyCannotRead) {
  // An unprivileged user and group get both the folder and the file, the file mode 0200: its owner
  // may write it but not read it.
  const uid_t user = 1000;
  const gid_t group = 100;
  const std::string before = "a=1\nb=2\n";
  Spit(path_, before);
  ASSERT_EQ(chown(dir_.c_str(), user, group), 0);
  ASSERT_EQ(chown(path_.c_str(), user, group), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0200), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // One bit per failed expectation; _exit keeps the leak checker, which
    // cannot work once the ids differ, out of the child.
    if (setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) _exit(64);
    int bad = 0;
    if (access(path_.c_str(), R_OK) == 0) bad |= 1;  // the case itself holds
    VLIBCErrSet(0, nullptr, 0);
    if (VLIBCFileSetKeyValue(path_.c_str(), "c", "3", nullptr) != -1) bad |= 2;
    if (VLIBCErrGet() != VLIBC_ERR_OPEN) bad |= 4;
    VLIBCSzHash *set = VLIBCSzHashAlloc(512);
    VLIBCSzHashSetValue(&set, "c", "3");
    VLIBCErrSet(0, nullptr, 0);
    if (VLIBCFileSetKeys(path_.c_str(), set, nullptr, nullptr) != -1) bad |= 8;
    if (VLIBCErrGet() != VLIBC_ERR_OPEN) bad |= 16;
    VLIBCSzHashFree(set);
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: 1 readable, 2/4 set key value, 8/16 set keys, 64 ids";
  // Back as root, the parent checks that the file kept its content, mode and owner and that no
  // temporary name was left.
  EXPECT_EQ(Slurp(path_), before);
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0200u);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_TRUE(TempsOf(dir_, "settings.conf").empty());
}

// Unlike SetKeyValue, only the first line of a key is rewritten and later repeats stay. Keys in rm
// lose their lines; a key in both set and rm loses its line and is appended ("b=2\na=5\n"). The
// count is keys written plus keys removed, so an rm key with no line adds 0. Blank and comment
// lines stay, and the format applies as for the single writer.
TEST_F(KvFile, SetKeys) {
  struct Case {
    const char *before;  // null: no file
    std::vector<std::pair<const char *, const char *>> set;
    std::vector<const char *> rm;
    bool with_rm;
    const char *fmt;
    int count;
    const char *after;
  } cases[] = {
      {"a=1\nb=2\nc=3\n", {{"b", "9"}}, {"c"}, true, nullptr, 2, "a=1\nb=9\n"},
      {"k=1\nk=2\n k = 3\n", {{"k", "9"}}, {}, false, nullptr, 1, "k=9\nk=2\n k = 3\n"},
      {"a=1\nb=2\n", {{"a", "5"}}, {"a"}, true, nullptr, 2, "b=2\na=5\n"},
      {"  #k=1\n\n   \n;k=2\n", {{"#k", "9"}}, {}, false, nullptr, 1, "  #k=1\n\n   \n;k=2\n#k=9\n"},
      {"k\n", {{"k", "1"}}, {}, false, nullptr, 1, "k=1\n"},
      {"\"k\" = old\n", {{"k", "new"}}, {}, false, "%s=\"%s\"\n", 1, "k=\"new\"\n"},
      {"a=1", {{"b", "2"}}, {}, false, nullptr, 1, "a=1\nb=2\n"},
      {"b=1", {{"b", "2"}}, {}, false, nullptr, 1, "b=2\n"},
      {"a=1\nb=1", {{"c", "3"}}, {"b"}, true, nullptr, 2, "a=1\nc=3\n"},
      {"a=1\n", {}, {"zzz"}, true, nullptr, 0, "a=1\n"},
      {"", {{"x", "1"}}, {}, false, nullptr, 1, "x=1\n"},
      {nullptr, {{"x", "1"}}, {}, false, nullptr, 1, "x=1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(missing)");
    unlink(path_.c_str());
    if (c.before != nullptr) Spit(path_, c.before);
    VLIBCSzHash *set = VLIBCSzHashAlloc(512);
    VLIBCSzHash *rm = VLIBCSzHashAlloc(512);
    for (auto &kv : c.set) VLIBCSzHashSetValue(&set, kv.first, kv.second);
    for (const char *k : c.rm) VLIBCSzHashSetValue(&rm, k, "");
    EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set, c.with_rm ? rm : nullptr, c.fmt), c.count);
    EXPECT_EQ(Slurp(path_), c.after);
    EXPECT_EQ(set->count, 0);  // written keys leave the set hash
    EXPECT_TRUE(TempsOf(dir_, "settings.conf").empty());
    VLIBCSzHashFree(set);
    VLIBCSzHashFree(rm);
  }
}

TEST_F(KvFile, SetKeysAppendsSeveralAndRemovesDroppedKeys) {
  Spit(path_, "keep=1\ndrop=2\n");
  VLIBCSzHash *set = VLIBCSzHashAlloc(512);
  VLIBCSzHash *rm = VLIBCSzHashAlloc(512);
  VLIBCSzHashSetValue(&set, "x", "1");
  VLIBCSzHashSetValue(&set, "y", "2");
  VLIBCSzHashSetValue(&rm, "drop", "");
  VLIBCSzHashSetValue(&rm, "absent", "");
  // 3 is x and y appended plus "drop" removed; "absent" matched no line.
  EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set, rm, nullptr), 3);
  std::string after = Slurp(path_);
  // Either order, since the appended keys follow the set hash's order.
  EXPECT_TRUE(after == "keep=1\nx=1\ny=2\n" || after == "keep=1\ny=2\nx=1\n") << after;
  // Removed keys leave the rm hash; keys that matched nothing stay in it.
  EXPECT_EQ(VLIBCSzHashGetValue(rm, "drop"), nullptr);
  EXPECT_NE(VLIBCSzHashGetValue(rm, "absent"), nullptr);
  VLIBCSzHashFree(set);
  VLIBCSzHashFree(rm);
}

// Unlike SetKeyValue, a new file gets 0644 whatever the umask, where 077 would otherwise give
// 0600; owner and group are the caller's.
TEST_F(KvFile, SetKeysCreatesMode0644) {
  mode_t old = umask(077);
  VLIBCSzHash *set = VLIBCSzHashAlloc(512);
  VLIBCSzHashSetValue(&set, "k", "v");
  EXPECT_EQ(VLIBCFileSetKeys(path_.c_str(), set, nullptr, nullptr), 1);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_gid, getgid());
  VLIBCSzHashFree(set);
}

// Touch keeps existing content and creates a missing file empty.
TEST_F(KvFile, Touch) {
  Spit(path_, "kept\n");
  EXPECT_EQ(VLIBCFileTouch(path_.c_str()), 0);
  EXPECT_EQ(Slurp(path_), "kept\n");
  std::string fresh = dir_ + "/fresh";
  EXPECT_EQ(VLIBCFileTouch(fresh.c_str()), 0);
  EXPECT_TRUE(VLIBCFileIsRegular(fresh.c_str()));
  EXPECT_EQ(Slurp(fresh), "");
  // A dangling link planted at the marker's name is not followed.
  std::string link = dir_ + "/marker", target = dir_ + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(VLIBCFileTouch(link.c_str()), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
  EXPECT_FALSE(Exists(target));
  // Nor does a FIFO make it hang.
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(VLIBCFileTouch(fifo.c_str()), -1);
  // A missing folder fails too.
  EXPECT_EQ(VLIBCFileTouch((dir_ + "/no/dir").c_str()), -1);
  EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// ------------------------------------------------------ crash consistency

// Access time a writer gives its temporary file until the rename.
constexpr time_t kTempMark = 0x4B455354;

// Writes a partial body; when marked, the access time is set to kTempMark, the mark a writer gives
// its temporary file, and UTIME_OMIT leaves the modification time alone.
void PlantTemp(const std::string &path, bool marked) {
  Spit(path, "half a fi");
  if (marked) {
    struct timespec ts[2] = {{kTempMark, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  }
}

// The next write removes only a temporary of the same base that carries the mark and whose lock is
// free.
TEST_F(KvFile, NextWriteRemovesTempsOfKilledWritersOnly) {
  Spit(path_, "a=1\n");
  PlantTemp(path_ + ".Ab12Cd", true);           // left by a killed writer
  PlantTemp(path_ + ".backup", false);          // an operator's copy: same shape, kept
  PlantTemp(dir_ + "/other.conf.Zz99Yy", true);  // another file's temp: not ours to judge
  PlantTemp(path_ + ".Busy01", true);           // a writer still at work holds its lock
  int busy = open((path_ + ".Busy01").c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  // An exclusive flock held here stands for a writer still at work.
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  ASSERT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "a", "2", nullptr), 1);
  EXPECT_FALSE(Exists(path_ + ".Ab12Cd"));
  EXPECT_TRUE(Exists(path_ + ".backup"));
  EXPECT_TRUE(Exists(dir_ + "/other.conf.Zz99Yy"));
  EXPECT_TRUE(Exists(path_ + ".Busy01"));
  close(busy);
  VLIBCSzHash *set = VLIBCSzHashAlloc(512);
  VLIBCSzHashSetValue(&set, "a", "3");
  // With the lock released, this next write removes Busy01 too.
  ASSERT_EQ(VLIBCFileSetKeys(path_.c_str(), set, nullptr, nullptr), 1);
  EXPECT_FALSE(Exists(path_ + ".Busy01"));
  EXPECT_TRUE(Exists(path_ + ".backup"));
  VLIBCSzHashFree(set);
}

// A writer killed at any moment leaves the complete old or the complete new
// file, never a torn one; the next write clears what it left.
TEST_F(KvFile, WriterKilledAnywhereNeverTearsTheFile) {
  // 4000 lines, over 150 KB, so a write takes long enough for many kills to land inside it.
  std::string body;
  for (int i = 0; i < 4000; i++) body += "line" + std::to_string(i) + "=some value of moderate length\n";
  const std::string version_a = body + "state=aaaa\n", version_b = body + "state=bbbb\n";
  Spit(path_, version_a);
  // Owner, group and mode that every write must carry over.
  ASSERT_EQ(chown(path_.c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  std::mt19937 rng(12345);
  int killed_mid_write = 0;
  for (int round = 0; round < 150; round++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child alternates states forever, bbbb first, until killed; it never returns to the
      // test.
      for (int i = 0;; i++) VLIBCFileSetKeyValue(path_.c_str(), "state", i % 2 ? "aaaa" : "bbbb", nullptr);
    }
    // A random delay of up to 3 ms spreads the kills over every stage of a write.
    usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string now = Slurp(path_);
    // After any kill the file is exactly one whole version.
    ASSERT_TRUE(now == version_a || now == version_b) << "round " << round << ": " << now.size() << " bytes";
    // Counted only for the failure message below.
    if (!TempsOf(dir_, "settings.conf").empty()) killed_mid_write++;
  }
  // Most kills land while the writer has its new content aside (unnamed or
  // named); the file itself was whole every time.
  ASSERT_EQ(VLIBCFileSetKeyValue(path_.c_str(), "state", "done", nullptr), 1);
  // The body passes through every round unchanged; only the state line differs.
  EXPECT_EQ(Slurp(path_), body + "state=done\n");
  EXPECT_TRUE(TempsOf(dir_, "settings.conf").empty()) << killed_mid_write << " rounds left a temporary name";
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

// ------------------------------------------ writer held on a directory

// From here on this process finds no unnamed files on any file system
// (openat with O_TMPFILE fails with EOPNOTSUPP, as on vfat); false when the
// filter cannot be set.
bool DenyUnnamedFiles() {
  // Calls of other architectures pass; on x86_64 only openat's flags argument is tested. O_TMPFILE
  // includes the O_DIRECTORY bit, so the test is on its remaining bits: a plain folder open passes
  // and only an unnamed-file open gets EOPNOTSUPP.
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
  // PR_SET_NO_NEW_PRIVS lets a process without CAP_SYS_ADMIN install a filter; the filter stays
  // for the life of the process and its children.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
    return false;
  // The filter takes: an unnamed file cannot be made here.
  int probe = openat(AT_FDCWD, "/tmp", O_TMPFILE | O_RDWR, 0600);
  // Confirms the filter acts before the caller relies on it.
  return probe < 0 && errno == EOPNOTSUPP;
}

// Runs body in a child process that finds no unnamed files; the child's
// exit status, or -1 when it did not exit.
int WithoutUnnamedFiles(const std::function<int()> &body) {
  // The filter cannot be removed, so it goes into a forked child and the test process keeps
  // unnamed files.
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // 90 marks a child that could not set the filter.
    if (!DenyUnnamedFiles()) _exit(90);
    // _exit leaves without running the exit handlers the child copied from the test process.
    _exit(body());
  }
  int status = 0;
  // A child ended by a signal gives -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Writes text to dirFd/name with the writer and puts it in place; 0, or the
// step that failed.
int WriteAt(int dirFd, const char *name, const std::string &text, bool exclusive, int *err = nullptr) {
  // Steps in order: Open in dirFd, write through out(), Finish with owner 1234, group 5678 and
  // mode 0640, then CreateExclusive or Replace; the return names the step that failed, 1 to 4, and
  // err gets errno from the last.
  vlibc::AtomicFile f;
  if (!f.Open(dirFd, name, 0600)) return 1;
  if (std::fwrite(text.data(), 1, text.size(), f.out()) != text.size()) return 2;
  if (!f.Finish(1234, 5678, 0640)) return 3;
  bool ok = exclusive ? f.CreateExclusive() : f.Replace();
  if (err != nullptr) *err = ok ? 0 : errno;
  return ok ? 0 : 4;
}

enum class Target { kNothing, kFile, kLinkToFile, kDanglingLink };

struct HeldDirCase {
  const char *what;
  Target target;
  bool exclusive;
  int want_err;  // 0: the new content is put in place
};

// Exclusive creation succeeds only on a free name and refuses anything there with EEXIST, even a
// dangling link; Replace puts a regular file at the name and never writes through a link.
const HeldDirCase kHeldDirCases[] = {
    {"new file", Target::kNothing, false, 0},
    {"longer old content replaced whole", Target::kFile, false, 0},
    {"link at the target replaced, not followed", Target::kLinkToFile, false, 0},
    {"dangling link replaced, its target not created", Target::kDanglingLink, false, 0},
    {"exclusive on a free name", Target::kNothing, true, 0},
    {"exclusive refuses a file", Target::kFile, true, EEXIST},
    {"exclusive refuses a link", Target::kLinkToFile, true, EEXIST},
    {"exclusive refuses a dangling link", Target::kDanglingLink, true, EEXIST},
};

// Plants the case's target at dir/name; outside is the file a link names.
void PlantTarget(const std::string &dir, const std::string &outside, Target t, const std::string &old) {
  // A link at target.img leads to outside, which holds old for kLinkToFile and does not exist for
  // kDanglingLink.
  const std::string at = dir + "/target.img";
  if (t == Target::kFile) Spit(at, old);
  if (t == Target::kLinkToFile) Spit(outside, old);
  if (t == Target::kLinkToFile || t == Target::kDanglingLink) {
    ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0);
  }
}

void CheckHeldDirCase(const HeldDirCase &c, const std::string &dir, const std::string &outside, int rc, int err,
                      const std::string &old, const std::string &text) {
  const std::string at = dir + "/target.img";
  SCOPED_TRACE(c.what);
  struct stat st;
  // On success the name holds a regular file with the new text and the owner and mode Finish gave.
  if (c.want_err == 0) {
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Slurp(at), text);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  } else {
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(err, c.want_err);
    ASSERT_EQ(lstat(at.c_str(), &st), 0);
    // A refused exclusive write leaves the link in place, and a refused file keeps its old
    // content.
    EXPECT_EQ(S_ISLNK(st.st_mode), c.target != Target::kFile);
    if (c.target == Target::kFile) {
      EXPECT_EQ(Slurp(at), old);
    }
  }
  // A link's target is never written, nor created.
  if (c.target == Target::kLinkToFile) {
    EXPECT_EQ(Slurp(outside), old);
  } else {
    EXPECT_FALSE(Exists(outside));
  }
  EXPECT_TRUE(TempsOf(dir, "target.img").empty());
}

TEST_F(KvFile, WriterHeldOnADirectoryPutsTheWholeFileWithoutFollowingLinks) {
  const std::string old(100000, 'o'), text = "new content\n";
  const std::string sub = dir_ + "/boot", outside = dir_ + "/outside";
  // Each case runs twice: with unnamed temporary files, and in a child where they are denied, so
  // the writer must use a named temporary file.
  for (bool unnamed : {true, false}) {
    for (const HeldDirCase &c : kHeldDirCases) {
      SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      PlantTarget(sub, outside, c.target, old);
      int held = open(sub.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(held, 0);
      int rc, err = 0;
      if (unnamed) {
        rc = WriteAt(held, "target.img", text, c.exclusive, &err);
      } else {
        // The child tells its failure's errno by its exit status.
        rc = WithoutUnnamedFiles([&] {
          int e = 0;
          int r = WriteAt(held, "target.img", text, c.exclusive, &e);
          // The failure's errno goes out as 100 + errno: EEXIST, 17, exits as 117 and is read back
          // as rc 4 with err 17. Exit statuses stop at 255, so errnos up to 155 fit.
          return r == 4 ? 100 + e : r;
        });
        if (rc > 100) {
          err = rc - 100;
          rc = 4;
        }
      }
      close(held);
      CheckHeldDirCase(c, sub, outside, rc, err, old, text);
      // Both trees go, so each case starts with no boot folder and no outside file.
      ASSERT_EQ(RemoveTrees(sub, outside), 0);
    }
  }
}

// The directory is the one held when the file was opened, wherever it has
// gone since; the current directory serves through AT_FDCWD.
TEST_F(KvFile, WriterHeldOnADirectoryFollowsTheDirectoryNotItsPath) {
  // f is opened on the fd of a, then a is renamed to b and a new a made; Replace must put the file
  // in b, which the fd still names.
  const std::string a = dir_ + "/a", b = dir_ + "/b";
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  int held = open(a.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  vlibc::AtomicFile f;
  ASSERT_TRUE(f.Open(held, "file", 0644));
  std::fputs("moved\n", f.out());
  ASSERT_TRUE(f.Finish(static_cast<uid_t>(-1), 0, 0));
  ASSERT_EQ(rename(a.c_str(), b.c_str()), 0);
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);  // a new directory at the old path
  ASSERT_TRUE(f.Replace());
  // The folder sync after the rename reported no error.
  EXPECT_EQ(f.dir_sync_error(), 0);
  close(held);
  EXPECT_EQ(Slurp(b + "/file"), "moved\n");
  EXPECT_FALSE(Exists(a + "/file"));

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(a.c_str()), 0);
  // With AT_FDCWD the name is taken in the current folder, here a.
  int rc = WriteAt(AT_FDCWD, "here", "cwd\n", true);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Slurp(a + "/here"), "cwd\n");

  // One name in the directory, nothing else.
  vlibc::AtomicFile bad;
  // The name must be one component: empty, ".", ".." and a name with '/' are refused with EINVAL.
  for (const char *name : {"", ".", "..", "sub/file"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(bad.Open(AT_FDCWD, name, 0644));
    EXPECT_EQ(errno, EINVAL);
  }
  // 250 bytes is under the 255-byte name limit, but the dot and six characters of a temporary name
  // would make 257, and the name is refused with ENAMETOOLONG.
  EXPECT_FALSE(bad.Open(AT_FDCWD, std::string(250, 'n').c_str(), 0644));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// A temporary file whose writer was killed goes with the next write (of the
// same name, or, for a directory the writer alone fills, of any name); a
// live writer's stays, and no link found among them is followed.
TEST_F(KvFile, HeldDirectoryCleanUpRemovesOnlyKilledWritersTemps) {
  struct Planted {
    const char *name;
    // Marked carries the access-time mark, Unmarked none, Locked the mark plus a held flock,
    // LinkToMarked is a link to a marked file, DateOnlyMark the mark's day at midnight, DayBefore
    // a day earlier, AttrReadSince the attribute with a fresh access time.
    enum { kMarked, kUnmarked, kLocked, kLinkToMarked, kDateOnlyMark, kDayBefore, kAttrReadSince } kind;
    bool kept_by_name_cleanup;  // RemoveStaleTemps(dir, "zImage")
    bool kept_by_dir_cleanup;   // RemoveStaleTemps(dir, nullptr)
  };
  // zImage.Ab12Cd goes in both clean-ups; zImage.backup, unmarked, and Busy01, locked, stay in
  // both; the temporaries of other names go only with the whole-folder clean-up; Link01, a link,
  // always stays.
  const Planted planted[] = {
      {"zImage.Ab12Cd", Planted::kMarked, false, false},
      {"zImage.backup", Planted::kUnmarked, true, true},
      {"rd.gz.Zz99Yy", Planted::kMarked, true, false},
      {"zImage.Busy01", Planted::kLocked, true, true},
      {"zImage.Link01", Planted::kLinkToMarked, true, true},
      {"checksum.kest.kestnw", Planted::kMarked, true, false},
      // vfat keeps the access date only: the mark reads back as midnight.
      {"zImage.Fat001", Planted::kDateOnlyMark, false, false},
      {"zImage.Fat002", Planted::kDayBefore, true, true},
      // Marked by its attribute, and read since: a read moves no attribute.
      {"zImage.Read01", Planted::kAttrReadSince, false, false},
  };
  const std::string outside = dir_ + "/outside";
  for (bool whole_dir : {false, true}) {
    SCOPED_TRACE(whole_dir ? "whole directory" : "one name");
    const std::string sub = dir_ + "/boot";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // outside is a marked temporary reached only through Link01; it must keep its content through
    // every clean-up.
    PlantTemp(outside, true);
    std::vector<int> locks;
    for (const Planted &p : planted) {
      const std::string at = sub + "/" + p.name;
      if (p.kind == Planted::kLinkToMarked) {
        ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0);
        continue;
      }
      // Every kind but the unmarked one and the attribute one gets the access-time mark.
      PlantTemp(at, p.kind != Planted::kUnmarked && p.kind != Planted::kAttrReadSince);
      if (p.kind == Planted::kAttrReadSince) {
        // Marked by the user.kest.tempfile attribute instead, then given the current access time
        // as a read would.
        ASSERT_EQ(setxattr(at.c_str(), "user.kest.tempfile", "1", 1, 0), 0);
        struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), now, 0), 0);
      }
      if (p.kind == Planted::kDateOnlyMark || p.kind == Planted::kDayBefore) {
        // Midnight (UTC) of the mark's day; a whole day before the mark is
        // another day in every time zone.
        const time_t when = p.kind == Planted::kDateOnlyMark ? kTempMark - kTempMark % 86400 : kTempMark - 86400;
        struct timespec ts[2] = {{when, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(utimensat(AT_FDCWD, at.c_str(), ts, 0), 0);
      }
      if (p.kind == Planted::kLocked) {
        locks.push_back(open(at.c_str(), O_RDONLY));
        ASSERT_GE(locks.back(), 0);
        ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
      }
    }
    int held = open(sub.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // A name limits the clean-up to temporaries of that base; nullptr takes every name in the
    // folder.
    vlibc::RemoveStaleTemps(held, whole_dir ? nullptr : "zImage");
    for (const Planted &p : planted) {
      SCOPED_TRACE(p.name);
      EXPECT_EQ(Exists(sub + "/" + p.name), whole_dir ? p.kept_by_dir_cleanup : p.kept_by_name_cleanup);
    }
    EXPECT_EQ(Slurp(outside), "half a fi");
    for (int fd : locks) close(fd);
    // Its writer gone, the busy one goes with the next write of its name.
    EXPECT_EQ(WriteAt(held, "zImage", "kernel", false), 0);
    EXPECT_FALSE(Exists(sub + "/zImage.Busy01"));
    // The link is still not followed: it stays, and outside keeps its content.
    EXPECT_TRUE(Exists(sub + "/zImage.Link01"));
    EXPECT_EQ(Slurp(outside), "half a fi");
    close(held);
    ASSERT_EQ(RemoveTrees(sub, outside), 0);
  }
}

// Where the file system has no unnamed files the temporary file bears a name
// all the time it is written: a later writer keeps it while its writer
// lives and removes it once that writer is killed.
TEST_F(KvFile, NamedTempOfALiveWriterIsKeptAndOfAKilledOneRemoved) {
  // This test works in dir_ itself, held by fd.
  int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  // The child writes a byte on ready once its temporary file holds data, so the parent looks only
  // after the name exists.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    // No unnamed files, so the child's temporary file bears a name from Open on.
    if (!DenyUnnamedFiles()) _exit(90);
    vlibc::AtomicFile f;
    if (!f.Open(held, "zImage", 0644)) _exit(1);
    std::fputs("the kernel half writ", f.out());
    // Flushed, so the 20 bytes of "the kernel half writ" are in the file for the size check.
    std::fflush(f.out());
    if (write(ready[1], "x", 1) != 1) _exit(2);
    pause();  // killed here, its temporary file named
    _exit(3);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  const std::vector<std::string> live = TempsOf(dir_, "zImage");
  ASSERT_EQ(live.size(), 1u);
  // Its size only: a read would move the access time that marks it.
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/" + live[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 20);
  // A second writer runs while the first one still lives.
  ASSERT_EQ(WriteAt(held, "zImage", "kernel one", false), 0);
  EXPECT_EQ(TempsOf(dir_, "zImage"), live);  // its writer is at work
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The writer killed without running its destructor, the name stays until the next write.
  EXPECT_EQ(TempsOf(dir_, "zImage"), live);
  // A tool reads it meanwhile, moving its access time: it is known as a
  // leftover all the same.
  EXPECT_EQ(Slurp(dir_ + "/" + live[0]), "the kernel half writ");
  // Sets the access time to now explicitly, since a read alone may not move it under relatime or
  // noatime.
  struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/" + live[0]).c_str(), now, 0), 0);
  // Run without unnamed files as well; the killed writer's temporary goes although its access-time
  // mark is gone, and the new content is in place.
  EXPECT_EQ(WithoutUnnamedFiles([&] { return WriteAt(held, "zImage", "kernel two", false); }), 0);
  EXPECT_TRUE(TempsOf(dir_, "zImage").empty());
  EXPECT_EQ(Slurp(dir_ + "/zImage"), "kernel two");
  close(held);
}

}  // namespace
