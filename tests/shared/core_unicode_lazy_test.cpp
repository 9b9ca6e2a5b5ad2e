// libkestcore.so.6 maps ICU only when a Unicode helper first needs it, every
// helper gives its answers once ICU is loaded, and a missing ICU is each
// helper's own error. Each case runs in a child process of its own, so that
// it starts with ICU not yet loaded.
#include <kestcore.h>

#include <gtest/gtest.h>

#include <unicode/uvernum.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether the process has any ICU library mapped.
bool IcuMapped() {
  // Rereads the maps file on each call, so the answer reflects the mappings at that moment.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libicu") != std::string::npos) return true;
  return false;
}

// Checked first in the child, so a "no ICU" result cannot come from the library never having been
// mapped at all.
bool KestcoreMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libkestcore.so.6") != std::string::npos) return true;
  return false;
}

// Runs body in a child process; the child's failures come back as its
// output and exit status.
void InChild(const std::function<void(std::string &)> &body) {
  // The child inherits the parent's mappings, so the parent itself must never call a Unicode
  // helper or every child would start with ICU mapped.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string failures;
    body(failures);
    if (!failures.empty() && write(fds[1], failures.data(), failures.size()) < 0) _exit(2);
    // _exit skips static destructors and the flushing of stdio buffers copied from the parent.
    // Status 1 marks a failure and 2 a failed write.
    _exit(failures.empty() ? 0 : 1);
  }
  // The parent closes its write end so that read reaches end of file once the child exits;
  // otherwise the loop would block.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "child died, status " << status;
  // A non-empty out prints the child's CHILD_CHECK lines in the parent's failure message.
  EXPECT_EQ(out, "");
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Records "file:line: cond" in the string instead of asserting, because gtest results recorded in
// the forked child never reach the parent.
#define CHILD_CHECK(failures, cond)                                          \
  do {                                                                       \
    if (!(cond)) (failures) += std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #cond "\n"; \
  } while (0)

std::u16string Upper16(const std::u16string &src, int capacity, int &n) {
  // The helper receives &buf and may replace the buffer with a larger one, so the final pointer is
  // the one freed. n is counted in UChars; a negative n gives "".
  auto *buf = static_cast<UChar *>(std::malloc(sizeof(UChar) * static_cast<size_t>(capacity)));
  n = VLIBCUnicodeUTF16StrUpper(reinterpret_cast<const UChar *>(src.c_str()), &buf, capacity);
  std::u16string out = n >= 0 ? std::u16string(reinterpret_cast<char16_t *>(buf), static_cast<size_t>(n)) : u"";
  std::free(buf);
  return out;
}

std::vector<std::string> Items(const VLIBCSzList *l) {
  std::vector<std::string> v;
  for (int i = 0; i < l->count; ++i) v.push_back(VLIBCSzListGet(l, i));
  return v;
}

VLIBCSzList *ListOf(std::initializer_list<const char *> items) {
  // The push takes &l because it may reallocate the list.
  VLIBCSzList *l = VLIBCSzListAlloc(512);
  for (const char *s : items) VLIBCSzListPush(&l, s);
  return l;
}

// One call of each helper that needs ICU, with the answer it must give.
struct Helper {
  const char *name;
  std::function<void(std::string &)> check;
};

const std::vector<Helper> &Helpers() {
  static const std::vector<Helper> helpers = {
      {"VLIBCUnicodeUTF8StrUpper",
       [](std::string &f) {
         char buf[16];
         // "Strauß" is 6 bytes; its upper case "STRAUSS" is 7, and the return is that byte length.
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrUpper("Strau\xc3\x9f", buf, sizeof(buf)) == 7);
         CHILD_CHECK(f, std::strcmp(buf, "STRAUSS") == 0);
         // With a 7-byte buffer there is no room for the NUL: the call still returns 7 but leaves
         // buf empty.
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrUpper("Strau\xc3\x9f", buf, 7) == 7 && buf[0] == '\0');
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrUpper("\xc3\xa9t\xc3\xa9", buf, sizeof(buf)) == 5);
         CHILD_CHECK(f, std::strcmp(buf, "\xc3\x89T\xc3\x89") == 0);
         // The byte 0xff is not valid UTF-8, so the call returns -1 and sets the Unicode error.
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrUpper("bad \xff", buf, sizeof(buf)) == -1);
         CHILD_CHECK(f, VLIBCErrGet() == VLIBC_ERR_UNICODE);
       }},
      {"VLIBCUnicodeUTF16StrUpper",
       [](std::string &f) {
         int n = 0;
         // A capacity of 3 is below the 7 units of "STRASSE".
         CHILD_CHECK(f, Upper16(u"stra\u00dfe", 3, n) == u"STRASSE" && n == 7);  // grows the buffer
         CHILD_CHECK(f, Upper16(u"\u00e9cole", 16, n) == u"\u00c9COLE" && n == 5);
       }},
      {"VLIBCUnicodeUTF8StrCaseCmp",
       [](std::string &f) {
         // Full case folding makes ß equal to SS. Order comes back as -1 or 1, and invalid input
         // gives -2.
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrCaseCmp("Stra\xc3\x9f" "e", "STRASSE") == 0);
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrCaseCmp("M\xc3\xbcller", "m\xc3\x9cLLER") == 0);
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrCaseCmp("a", "B") == -1);
         // "é" starts with byte 0xc3, which is above 'f', so -1 shows the comparison follows
         // collation order, not byte order.
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrCaseCmp("\xc3\xa9", "f") == -1);
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrCaseCmp("b", "A") == 1);
         CHILD_CHECK(f, VLIBCUnicodeUTF8StrCaseCmp("ok", "bad \xff") == -2);
         CHILD_CHECK(f, VLIBCErrGet() == VLIBC_ERR_UNICODE);
       }},
      {"VLIBCUnicodeOpenCollator",
       [](std::string &f) {
         UCollator *c = VLIBCUnicodeOpenCollator();
         CHILD_CHECK(f, c != nullptr);
         // A second open returns the same pointer, so the collator is kept after the first open.
         CHILD_CHECK(f, VLIBCUnicodeOpenCollator() == c);
       }},
      {"VLIBCSzListSort case order",
       [](std::string &f) {
         VLIBCSzList *l = ListOf({"b", "\xc3\xa9", "A", "f", "C", "E"});
         CHILD_CHECK(f, VLIBCSzListSort(l, VLIBC_LIST_CASE_SORTED) == 0);
         std::vector<std::string> want = {"A", "b", "C", "E", "\xc3\xa9", "f"};
         CHILD_CHECK(f, Items(l) == want);
         // In A b C E é f, "d" lands at index 3, after C. That shifts é to index 5, which a
         // caseless search for É must then find.
         CHILD_CHECK(f, VLIBCSzListInsert(&l, 0, "d") == 3);
         CHILD_CHECK(f, VLIBCSzListCaseFind(l, "\xc3\x89") == 5);
         VLIBCSzListFree(l);
       }},
      {"VLIBCSzListCaseFind",
       [](std::string &f) {
         VLIBCSzList *l = ListOf({"x", "Stra\xc3\x9f" "e", "y"});
         CHILD_CHECK(f, VLIBCSzListCaseFind(l, "STRASSE") == 1);
         CHILD_CHECK(f, VLIBCSzListCaseFind(l, "z") == -1);
         VLIBCSzListFree(l);
       }},
      {"VLIBCSzListOr case order",
       [](std::string &f) {
         VLIBCSzList *a = ListOf({"b", "A"});
         VLIBCSzList *b = ListOf({"a", "C"});
         VLIBCSzListSort(a, VLIBC_LIST_CASE_SORTED);
         VLIBCSzListSort(b, VLIBC_LIST_CASE_SORTED);
         // "a" and "A" are merged caselessly, so the union is A b C. The returned list is new, so
         // a, b and r are each freed.
         VLIBCSzList *r = VLIBCSzListOr(&a, b, VLIBC_LIST_OR_NEW);
         CHILD_CHECK(f, r != nullptr && Items(r) == (std::vector<std::string>{"A", "b", "C"}));
         VLIBCSzListFree(r);
         VLIBCSzListFree(a);
         VLIBCSzListFree(b);
       }},
      {"VLIBCFileLineMatch caseless",
       [](std::string &f) {
         CHILD_CHECK(f, VLIBCFileLineMatch("Stra\xc3\x9f" "e 1", "STRASSE", VLIBC_MATCH_CASELESS) == 1);
         CHILD_CHECK(f, VLIBCFileLineMatch("Volume1", "vol", VLIBC_MATCH_PREFIX | VLIBC_MATCH_CASELESS) == 1);
         CHILD_CHECK(f, VLIBCFileLineMatch("Volume1", "vol", VLIBC_MATCH_PREFIX) == 0);
       }},
  };
  return helpers;
}

// Work of the library that needs no Unicode: lists in byte order, hashes,
// key lookups, trimming, case-sensitive line matches.
void ByteWork(std::string &f) {
  // Sorting b a c gives a b c with c at index 2. "bb" is then inserted at index 2, between b and
  // c.
  VLIBCSzList *l = ListOf({"b", "a", "c"});
  CHILD_CHECK(f, VLIBCSzListSort(l, VLIBC_LIST_SORTED) == 0);
  CHILD_CHECK(f, VLIBCSzListFind(l, "c") == 2);
  CHILD_CHECK(f, VLIBCSzListInsert(&l, 0, "bb") == 2);
  VLIBCSzList *o = ListOf({"d"});
  CHILD_CHECK(f, VLIBCSzListOr(&l, o, 0) != nullptr);
  VLIBCSzListFree(o);
  VLIBCSzListFree(l);
  VLIBCSzHash *h = VLIBCSzHashAlloc(512);
  CHILD_CHECK(f, VLIBCSzHashSetValue(&h, "k", "v") >= 0);
  VLIBCSzHashFree(h);
  char path[] = "/tmp/unicode_lazy.XXXXXX";
  int fd = mkstemp(path);
  CHILD_CHECK(f, fd >= 0);
  const char text[] = "k=v\n";
  CHILD_CHECK(f, write(fd, text, sizeof(text) - 1) == static_cast<ssize_t>(sizeof(text) - 1));
  close(fd);
  char buf[8];
  CHILD_CHECK(f, VLIBCFileGetKeyValue(path, "k", buf, sizeof(buf), 0) == 2);
  VLIBCSzHash *keys = VLIBCSzHashAlloc(512);
  CHILD_CHECK(f, VLIBCFileGetKeys(path, nullptr, &keys, "=") == 1);
  VLIBCSzHashFree(keys);
  unlink(path);
  char t[] = "  x  ";
  CHILD_CHECK(f, VLIBCStrTrimSpace(t, nullptr) == 1);
  CHILD_CHECK(f, VLIBCFileLineMatch("Volume1", "Vol", VLIBC_MATCH_PREFIX) == 1);
}

TEST(UnicodeLazy, IcuIsMappedOnlyOnceAHelperNeedsIt) {
  for (const Helper &h : Helpers()) {
    SCOPED_TRACE(h.name);
    InChild([&](std::string &f) {
      // The order matters: byte work must not map ICU, and only the helper's own call may do so.
      CHILD_CHECK(f, KestcoreMapped());
      CHILD_CHECK(f, !IcuMapped());
      ByteWork(f);
      CHILD_CHECK(f, !IcuMapped());
      h.check(f);
      CHILD_CHECK(f, IcuMapped());
    });
  }
}

// Without ICU on the system every helper fails with its own error (the
// collator and the comparison as the collator cannot be opened), nothing
// crashes, and the rest of the library works on.
TEST(UnicodeLazy, WithoutIcuEachHelperFailsCleanly) {
  // The ICU common library named by the headers' version must exist, so that hiding it actually
  // removes ICU.
  const std::string lib = "/usr/lib/x86_64-linux-gnu/libicuuc.so." U_ICU_VERSION_SHORT;
  ASSERT_EQ(access(lib.c_str(), R_OK), 0) << lib;
  // The child unshares its mount namespace and makes / recursively private so that the bind of
  // /dev/null over the library stays invisible outside it. If hiding fails, that is reported as a
  // failure.
  InChild([&](std::string &f) {
    // Hide ICU in a mount namespace of this child only.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("/dev/null", lib.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      f += std::string("cannot hide ") + lib + ": " + std::strerror(errno) + "\n";
      return;
    }
    char buf[16];
    for (int round = 0; round < 2; ++round) {  // a failed load is tried again, and fails again
      // Clears the error so each check sees what its own call set, not a value left from the
      // previous round.
      VLIBCErrSet(0, "none", 0);
      CHILD_CHECK(f, VLIBCUnicodeUTF8StrUpper("abc", buf, sizeof(buf)) == -1);
      CHILD_CHECK(f, VLIBCErrGet() == VLIBC_ERR_UNICODE);
      int n = 0;
      CHILD_CHECK(f, Upper16(u"abc", 8, n) == u"" && n == -1);
      CHILD_CHECK(f, VLIBCErrGet() == VLIBC_ERR_UNICODE);
      // The collator and the comparison fail with the open error, unlike the conversions, which
      // report the Unicode error.
      CHILD_CHECK(f, VLIBCUnicodeOpenCollator() == nullptr);
      CHILD_CHECK(f, VLIBCErrGet() == VLIBC_ERR_OPEN);
      CHILD_CHECK(f, VLIBCUnicodeUTF8StrCaseCmp("a", "A") == -2);
      CHILD_CHECK(f, VLIBCErrGet() == VLIBC_ERR_OPEN);
      // A caseless match without ICU is reported as no match (0).
      CHILD_CHECK(f, VLIBCFileLineMatch("Volume1", "vol", VLIBC_MATCH_PREFIX | VLIBC_MATCH_CASELESS) == 0);
      VLIBCSzList *l = ListOf({"x", "y"});
      CHILD_CHECK(f, VLIBCSzListCaseFind(l, "X") == -1);
      // Items that cannot be keyed follow in byte order.
      CHILD_CHECK(f, VLIBCSzListSort(l, VLIBC_LIST_CASE_SORTED) == 0);
      CHILD_CHECK(f, Items(l) == (std::vector<std::string>{"x", "y"}));
      VLIBCSzListFree(l);
    }
    // After the failed loads, the byte-order work still passes and ICU is still not mapped.
    ByteWork(f);
    CHILD_CHECK(f, !IcuMapped());
  });
}

}  // namespace
