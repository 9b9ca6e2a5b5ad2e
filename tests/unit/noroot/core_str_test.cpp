// Trimming, splitting and the Unicode helpers.
#include <kestcore.h>

#include <gtest/gtest.h>

#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

struct List {
  // The list is allocated at construction. Split and push calls take &l and can replace it.
  VLIBCSzList *l = VLIBCSzListAlloc(0);
  ~List() { VLIBCSzListFree(l); }
  // Copies each item through VLIBCSzListGet so the result outlives the block.
  Strings Items() const {
    Strings v;
    for (int i = 0; i < l->count; ++i) v.push_back(VLIBCSzListGet(l, i));
    return v;
  }
};

// ---------------------------------------------------------------- trimming

struct TrimCase {
  const char *in;
  const char *out;
};

TEST(StrTrimSpace, Table) {
  // TrimSpace strips space, tab, CR and LF but not \v or \f. It then removes one pair of double
  // quotes only when the trimmed text starts and ends with one, so a lone quote stays. The return
  // value is the resulting length.
  TrimCase cases[] = {
      {"  \"quoted text\" \r\n", "quoted text"},
      {"\"", "\""},
      {"  \"  ", "\""},
      {"\"\"", ""},
      {" \"\" ", ""},
      {"\"a\"b\"", "a\"b"},
      {"\"open", "\"open"},
      {"close\"", "close\""},
      {"\vtext\f", "\vtext\f"},
      {" \t\r\n", ""},
      {"", ""},
      {"a b", "a b"},
      {"\t x \t", "x"},
      {"\" padded \"", " padded "},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.in);
    // In place, with null and with the source itself as destination.
    for (int how = 0; how < 3; ++how) {
      std::string buf(c.in);
      std::vector<char> dst(buf.size() + 1, 'X');
      char *src = &buf[0];
      // how 0 passes a null destination (trim in place), how 1 passes the source as destination,
      // and how 2 passes a separate buffer.
      char *d = how == 0 ? nullptr : how == 1 ? src : dst.data();
      int n = VLIBCStrTrimSpace(src, d);
      EXPECT_EQ(n, (int)std::strlen(c.out));
      EXPECT_STREQ(how == 2 ? dst.data() : src, c.out);
      if (how == 2) {
        EXPECT_EQ(buf, c.in);  // the source is left alone
      }
    }
  }
}

TEST(StrTrim, SetsAndDefault) {
  struct {
    // A null set trims the default whitespace without the quote step. An empty set trims nothing.
    const char *in, *set, *out;
  } cases[] = {
      {" \t\"q\"\r\n", nullptr, "\"q\""},  // no quote step
      {"xxhixx", "x", "hi"},
      {"-=a=-", "=-", "a"},
      {"\vtext\v", nullptr, "\vtext\v"},
      {"\vtext\v", "\v", "text"},
      {"abc", "", "abc"},
      {"aaaa", "a", ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf(c.in);
    char out[32];
    EXPECT_EQ(VLIBCStrTrim(&buf[0], out, c.set), (int)std::strlen(c.out));
    EXPECT_STREQ(out, c.out);
    // A null destination trims in place.
    EXPECT_EQ(VLIBCStrTrim(&buf[0], nullptr, c.set), (int)std::strlen(c.out));
    EXPECT_STREQ(buf.c_str(), c.out);
  }
}

TEST(StrTrim, RefusesNullSourceAndDestinationInsideSource) {
  for (int which = 0; which < 2; ++which) {
    auto trim = [&](char *s, char *d) { return which ? VLIBCStrTrim(s, d, nullptr) : VLIBCStrTrimSpace(s, d); };
    char text[] = "  abc  ";  // NUL at offset 7
    struct {
      int offset;
      bool ok;
    } cases[] = {{1, false}, {3, false}, {7, false}, {8, true}};
    for (auto &c : cases) {
      SCOPED_TRACE(c.offset);
      char buf[32];
      std::memcpy(buf, text, sizeof(text));
      VLIBCErrSet(0, nullptr, 0);
      int n = trim(buf, buf + c.offset);
      if (c.ok) {
        EXPECT_EQ(n, 3);
        EXPECT_STREQ(buf + c.offset, "abc");
      } else {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
        // A refused call leaves the source unchanged.
        EXPECT_STREQ(buf, text);
      }
    }
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(trim(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
}

// A destination before the source that overlaps it still gets the right text.
TEST(StrTrim, OverlappingDestinationBeforeSource) {
  char buf[] = "xx   hello world  ";
  // The destination starts 2 bytes before the overlapping source, and "hello world" is 11 bytes.
  EXPECT_EQ(VLIBCStrTrimSpace(buf + 2, buf), 11);
  EXPECT_STREQ(buf, "hello world");
}

// ---------------------------------------------------------------- splitting

TEST(StrSepNonEmpty, Tokens) {
  struct {
    const char *in, *delim;
    Strings tokens;
  } cases[] = {
      {"a,,b,", ",", {"a", "b"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {"one two\tthree", " \t", {"one", "two", "three"}},
      {"nodelim", ",", {"nodelim"}},
      {"a", "", {"a"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.in);
    std::string buf(c.in);
    char *p = &buf[0];
    Strings got;
    while (char *t = VLIBCStrSepNonEmpty(&p, c.delim)) got.push_back(t);
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(p, nullptr);
  }
  char text[] = "a,b";
  char *p = text;
  EXPECT_STREQ(VLIBCStrSepNonEmpty(&p, ","), "a");
  EXPECT_EQ(p, text + 2);  // just past the delimiter, which became a NUL
  EXPECT_EQ(text[1], '\0');
  char *null_p = nullptr;
  EXPECT_EQ(VLIBCStrSepNonEmpty(nullptr, ","), nullptr);
  EXPECT_EQ(VLIBCStrSepNonEmpty(&null_p, ","), nullptr);
  // A null delimiter set returns null and leaves p unchanged.
  EXPECT_EQ(VLIBCStrSepNonEmpty(&p, nullptr), nullptr);
  EXPECT_EQ(p, text + 2);
}

TEST(StrTokAndSep, Table) {
  struct {
    const char *in, *delim;
    Strings tok, sep;
  } cases[] = {
      {"a,,b,", ",", {"a", "b"}, {"a", "", "b", ""}},
      {",a", ",", {"a"}, {"", "a"}},
      {"", ",", {}, {""}},
      {",", ",", {}, {"", ""}},
      {"k=v;x", "=;", {"k", "v", "x"}, {"k", "v", "x"}},
      {"plain", ",", {"plain"}, {"plain"}},
      {"a  b", " ", {"a", "b"}, {"a", "", "b"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.in);
    List t, s;
    // "pre" shows that Tok appends to the list rather than replacing its contents.
    VLIBCSzListPush(&t.l, "pre");
    EXPECT_EQ(VLIBCStrTok(c.in, c.delim, &t.l), (int)c.tok.size());
    EXPECT_EQ(VLIBCStrSep(c.in, c.delim, &s.l), (int)c.sep.size());
    Strings want{"pre"};
    want.insert(want.end(), c.tok.begin(), c.tok.end());
    EXPECT_EQ(t.Items(), want);
    EXPECT_EQ(s.Items(), c.sep);
    // Empty tokens are real items, not gap items.
    for (int i = 0; i < s.l->count; ++i) EXPECT_NE(s.l->items[i], s.l->empty) << i;
  }
}

TEST(StrTokAndSep, ManyTokensGrowTheList) {
  std::string in;
  Strings want;
  for (int i = 0; i < 300; ++i) {
    want.push_back("token" + std::to_string(i));
    in += want.back() + ",";
  }
  List t;
  // The trailing comma gives Tok nothing more, but gives Sep a 301st, empty token.
  EXPECT_EQ(VLIBCStrTok(in.c_str(), ",", &t.l), 300);
  EXPECT_EQ(t.Items(), want);
  // A string held by the list itself, split into the same list.
  List s;
  VLIBCSzListPush(&s.l, in.c_str());
  // The source string lives in s's own block, which grows while Sep appends. 302 = the source item
  // + 301 tokens.
  EXPECT_EQ(VLIBCStrSep(VLIBCSzListGet(s.l, 0), ",", &s.l), 301);
  EXPECT_EQ(s.l->count, 302);
  // Index 300 is the last real token; index 301 is the trailing "".
  EXPECT_EQ(std::string(VLIBCSzListGet(s.l, 300)), "token299");
}

TEST(StrTokAndSep, BadParameters) {
  List l;
  VLIBCSzList *null_list = nullptr;
  // Both functions share one signature, so the same refusals apply to each.
  for (auto fn : {VLIBCStrTok, VLIBCStrSep}) {
    struct {
      const char *s, *d;
      VLIBCSzList **pl;
    } cases[] = {{nullptr, ",", &l.l}, {"a", nullptr, &l.l}, {"a", ",", nullptr}, {"a", ",", &null_list}};
    for (auto &c : cases) {
      VLIBCErrSet(0, nullptr, 0);
      EXPECT_EQ(fn(c.s, c.d, c.pl), -1);
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    }
  }
  EXPECT_EQ(l.l->count, 0);
}

TEST(StrSepPair, Table) {
  struct {
    const char *line;
    int result;
    Strings items;
  } cases[] = {
      {"  key  =  \"va=lue\"  ", 0, {"key", "va=lue"}},
      {"key=", 0, {"key", ""}},
      {"key = \r\n", 0, {"key", ""}},
      {"a=b=c", 0, {"a", "b=c"}},
      {"\"quoted key\"=1", 0, {"quoted key", "1"}},
      {"=value", -1, {}},
      {"  = value", -1, {}},
      {"no equals sign", -1, {}},
      {"", -1, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    List l;
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCStrSepPair(c.line, &l.l), c.result);
    EXPECT_EQ(l.Items(), c.items);
    if (c.result < 0) {
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    }
  }
  List l;
  EXPECT_EQ(VLIBCStrSepPair(nullptr, &l.l), -1);
  EXPECT_EQ(VLIBCStrSepPair("a=b", nullptr), -1);
  VLIBCSzList *null_list = nullptr;
  EXPECT_EQ(VLIBCStrSepPair("a=b", &null_list), -1);
}

// ---------------------------------------------------------------- Unicode

TEST(UnicodeUTF8StrUpper, EszettGrowsTheWord) {
  const char *word = "Strau\xc3\x9f";  // six characters, seven bytes
  struct {
    int size;
    const char *out;
  } cases[] = {{8, "STRAUSS"}, {7, ""}, {1, ""}, {64, "STRAUSS"}};
  for (auto &c : cases) {
    char buf[64];
    std::memset(buf, 'X', sizeof(buf));
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(word, buf, c.size), 7) << c.size;
    EXPECT_STREQ(buf, c.out) << c.size;
  }
  // A null destination with size 0 only measures.
  EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(word, nullptr, 0), 7);
}

TEST(UnicodeUTF8StrUpper, Table) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {"abc", "ABC"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},               // été
      {"i", "I"},                                               // root locale, not Turkish
      {"\xef\xac\x81", "FI"},                                   // ligature fi
      {"\xce\xb1\xce\xb2\xce\xb3", "\xce\x91\xce\x92\xce\x93"}, // Greek
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},                 // Deseret, outside the BMP
      {"123 -_", "123 -_"},
  };
  for (auto &c : cases) {
    char buf[64];
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.in, buf, sizeof(buf)), (int)std::strlen(c.out)) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(UnicodeUTF8StrUpper, Failures) {
  char buf[16];
  // Refusals cover a null source, a negative size, and a null destination with nonzero size.
  // Invalid or truncated UTF-8 gives a Unicode error instead.
  struct {
    const char *src;
    char *dst;
    int size;
    unsigned err;
  } cases[] = {{nullptr, buf, 16, VLIBC_ERR_BAD_PARAMETER},
               {"a", buf, -1, VLIBC_ERR_BAD_PARAMETER},
               {"a", nullptr, 4, VLIBC_ERR_BAD_PARAMETER},
               {"a\xff", buf, 16, VLIBC_ERR_UNICODE},
               {"\xc3", buf, 16, VLIBC_ERR_UNICODE}};
  for (auto &c : cases) {
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.src, c.dst, c.size), -1);
    EXPECT_EQ(VLIBCErrGet(), c.err);
  }
}

std::u16string U16(const char *utf8) {
  // Converts through ICU into a 128-unit buffer, ignoring errors, which is enough for the short
  // test strings.
  UChar buf[128];
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(buf, 128, &len, utf8, -1, &err);
  return std::u16string(reinterpret_cast<char16_t *>(buf), (size_t)len);
}

TEST(UnicodeUTF16StrUpper, GrowsTheBufferWhenTooSmall) {
  struct {
    const char *in, *out;
    int capacity;
    bool grows;
  } cases[] = {{"abc", "ABC", 16, false}, {"abc", "ABC", 4, false}, {"abc", "ABC", 3, true},
               {"abc", "ABC", 1, true},   {"\xc3\x9f", "SS", 2, true}, {"\xc3\x9f", "SS", 3, false},
               {"", "", 1, false}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.capacity));
    std::u16string src = U16(c.in);
    // The buffer is malloc'd because the call may replace it through &buf. The result is released
    // with free.
    auto *buf = static_cast<UChar *>(std::malloc(sizeof(UChar) * (size_t)c.capacity));
    int n = VLIBCUnicodeUTF16StrUpper(reinterpret_cast<const UChar *>(src.c_str()), &buf, c.capacity);
    std::u16string want = U16(c.out);
    ASSERT_EQ(n, (int)want.size());
    if (c.grows) {
      EXPECT_EQ(buf[n], 0);  // room for the NUL now
    }
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf), (size_t)n), want);
    std::free(buf);
  }
  UChar *buf = nullptr;
  const UChar src[] = {'a', 0};
  VLIBCErrSet(0, nullptr, 0);
  // Capacity 0 is refused with a bad-parameter error.
  EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(src, &buf, 0), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(nullptr, &buf, 4), -1);
  EXPECT_EQ(VLIBCUnicodeUTF16StrUpper(src, nullptr, 4), -1);
}

TEST(UnicodeUTF8StrCaseCmp, Table) {
  struct {
    const char *a, *b;
    int result;
  } cases[] = {
      {"Stra\xc3\x9f" "e", "STRASSE", 0},
      {"\xc3\xa9" "cole", "\xc3\x89" "COLE", 0},
      {"M\xc3\xbcller", "m\xc3\x9cLLER", 0},
      {"", "", 0},
      {"a", "b", -1},
      {"b", "A", 1},
      {"a", "B", -1},  // not byte order
      {"e", "\xc3\xa9", -1},
      {"\xc3\xa9", "f", -1},  // root collation, not code points
      {"abc", "ab", 1},
  };
  for (auto &c : cases) {
    EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.result) << c.a << " / " << c.b;
    EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), -c.result) << c.b << " / " << c.a;
  }
}

TEST(UnicodeUTF8StrCaseCmp, Failures) {
  struct {
    const char *a, *b;
    unsigned err;
  } cases[] = {{nullptr, "a", VLIBC_ERR_BAD_PARAMETER},
               {"a", nullptr, VLIBC_ERR_BAD_PARAMETER},
               {"a\xff", "a", VLIBC_ERR_UNICODE},
               {"a", "\xc0\xaf", VLIBC_ERR_UNICODE}};
  for (auto &c : cases) {
    VLIBCErrSet(0, nullptr, 0);
    // Failure returns -2, which is outside the -1..1 comparison range.
    EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
    EXPECT_EQ(VLIBCErrGet(), c.err);
  }
}

TEST(UnicodeOpenCollator, OnePerProcess) {
  UCollator *c = VLIBCUnicodeOpenCollator();
  ASSERT_NE(c, nullptr);
  // A second call returns the same collator instead of opening a new one.
  EXPECT_EQ(VLIBCUnicodeOpenCollator(), c);
}

}  // namespace
