// String lists and string hashes: block layout, insertion, growth, search,
// union, join, hash slots, growth and tombstones.
#include <kestcore.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Owns a list that operations may replace.
struct List {
  // The list block this wrapper owns. Calls that take &l can swap in a new, larger block, so
  // re-read l after each such call and never cache it across one.
  VLIBCSzList *l;
  explicit List(int size = 0) : l(VLIBCSzListAlloc(size)) {}
  // Pushes the items in order and then applies the mode, so a sorted mode leaves the items already
  // ordered. The double-brace form {{...}, mode} picks this constructor with an explicit mode.
  List(std::initializer_list<const char *> items, int mode = VLIBC_LIST_UNSORTED) : l(VLIBCSzListAlloc(0)) {
    for (const char *s : items) VLIBCSzListPush(&l, s);
    VLIBCSzListSort(l, mode);
  }
  // Frees whatever block l points to at the end, including a block that growth swapped in.
  ~List() { VLIBCSzListFree(l); }
  // Copying is deleted so two wrappers never free the same block.
  List(const List &) = delete;
  List &operator=(const List &) = delete;
  // Gives direct access to header fields such as count, free and size.
  VLIBCSzList *operator->() const { return l; }
};

// Plays the same owning role for a hash. VLIBCSzHashSetValue takes &h because a rebuild replaces
// the block.
struct Hash {
  VLIBCSzHash *h;
  explicit Hash(int size = 0) : h(VLIBCSzHashAlloc(size)) {}
  // Takes the slot count and string-area size exactly as given. NewHashLayout shows that (0, 0)
  // gives zero slots and zero bytes, while the one-argument form raises the values to 31 slots and
  // 512 bytes.
  Hash(int slots, int size) : h(VLIBCSzHashAllocSlots(slots, size)) {}
  ~Hash() { VLIBCSzHashFree(h); }
  Hash(const Hash &) = delete;
  Hash &operator=(const Hash &) = delete;
  VLIBCSzHash *operator->() const { return h; }
};

// Copies each item through VLIBCSzListGet into a std::string, so the snapshot outlives growth or
// freeing of the block. Gap items come back as "".
std::vector<std::string> Items(const VLIBCSzList *l) {
  std::vector<std::string> v;
  for (int i = 0; i < l->count; ++i) v.push_back(VLIBCSzListGet(l, i));
  return v;
}

using Strings = std::vector<std::string>;

// Checks the block invariants: strings inside the block's string area,
// free = distance between the item array's end and data, empty is the last byte.
void ExpectSound(const VLIBCSzList *l) {
  // Byte address of the header. Every pointer checked below must fall inside this same allocation.
  const char *base = reinterpret_cast<const char *>(l);
  EXPECT_GE(l->size, 512);
  EXPECT_EQ(l->empty, base + l->size - 1);
  EXPECT_EQ(*l->empty, '\0');
  // Item pointers grow upward from offset 32 and strings grow downward from the block end, so free
  // is the gap between them. For a fresh 512-byte list, items[0] sits at offset 32 and data at
  // 512, which gives 480.
  EXPECT_EQ(l->free, l->data - reinterpret_cast<const char *>(&l->items[l->count]));
  for (int i = 0; i < l->count; ++i) {
    EXPECT_GE(l->items[i], l->data) << i;
    // The whole string, up to its NUL, must lie at or before the shared empty byte, the last byte
    // of the block.
    EXPECT_LE(l->items[i] + std::strlen(l->items[i]), l->empty) << i;
  }
}

// Independent statement of the home-slot rule.
int Home(const std::string &key, int slots) {
  // Sums the key as little-endian 32-bit words, wrapping modulo 2^32, then reduces modulo slots.
  // For "ABCDE" the sum is 0x44434241 + 0x45.
  uint32_t sum = 0;
  for (size_t i = 0; i < key.size(); i += 4) {
    uint32_t w = 0;
    // Byte k of each 4-byte chunk lands in bits 8k to 8k+7. A short last chunk is padded with zero
    // bytes.
    for (size_t k = 0; k < 4 && i + k < key.size(); ++k) w |= uint32_t((unsigned char)key[i + k]) << (8 * k);
    sum += w;
  }
  // Both operands are unsigned, so a sum above INT_MAX still gives a remainder in 0..slots-1.
  return int(sum % uint32_t(slots));
}

// ---------------------------------------------------------------- layout

TEST(SzList, NewListLayout) {
  struct {
    int asked, size;
  } cases[] = {{0, 512}, {100, 512}, {-5, 512}, {512, 512}, {513, 513}, {4096, 4096}};
  for (auto &c : cases) {
    List l(c.asked);
    ASSERT_NE(l.l, nullptr);
    EXPECT_EQ(l->size, c.size);
    EXPECT_EQ(l->count, 0);
    // The 32-byte header comes before the item array, so a new block has size - 32 bytes free.
    EXPECT_EQ(l->free, c.size - 32);
    EXPECT_EQ(l->mode, VLIBC_LIST_UNSORTED);
    // With no strings stored yet, data points just past the block.
    EXPECT_EQ(l->data, reinterpret_cast<char *>(l.l) + c.size);
    EXPECT_EQ(reinterpret_cast<char *>(&l->items[0]) - reinterpret_cast<char *>(l.l), 32);
    ExpectSound(l.l);
  }
}

TEST(SzList, InsertionCostsLengthPlusOnePlusItem) {
  List l(100);
  ASSERT_EQ(VLIBCSzListPush(&l.l, "abc"), 0);
  // Size 100 rounds up to 512, leaving 480 free. "abc" costs 4 string bytes plus one 8-byte item
  // pointer, which leaves 468.
  EXPECT_EQ(l->free, 480 - 4 - 8);
  // The first string ends on the block's last byte.
  EXPECT_EQ(l->items[0] + 3, l->empty);
  ASSERT_EQ(VLIBCSzListPush(&l.l, "hello"), 1);
  // "hello" costs another 6 + 8 bytes, so 480 - (4 + 6) - (8 + 8) = 454.
  EXPECT_EQ(l->free, 480 - 12 - 14);
  // Strings are packed downward, so the newest string starts exactly at data.
  EXPECT_EQ(l->data, l->items[1]);
  ExpectSound(l.l);
}

TEST(SzList, GrowsByDoublingKeepingCountOrderAndMode) {
  List l(100);
  VLIBCSzListSort(l.l, VLIBC_LIST_SORTED);
  std::string s(40, 'a');
  std::set<std::string> model;
  int grown_at = -1;
  for (int i = 0; i < 12; ++i) {
    // The first two characters vary per round, so all 12 strings differ and arrive out of sorted
    // order. s[0] steps through the alphabet by 7.
    s[0] = char('a' + (i * 7) % 26);
    s[1] = char('a' + i);
    VLIBCSzList *before = l.l;
    // Sorted mode ignores the index, as InsertPositions shows, so 0 is only a placeholder.
    ASSERT_GE(VLIBCSzListInsert(&l.l, 0, s.c_str()), 0);
    model.insert(s);
    // Records the first insertion after which the block pointer changed, which is where growth
    // happened.
    if (l.l != before && grown_at < 0) grown_at = i;
  }
  // 480 bytes hold 9 items of 41 + 8 bytes; the tenth grows the list to 1024.
  EXPECT_EQ(grown_at, 9);
  // One doubling suffices: 1024 - 32 = 992 bytes hold all 12 × 49 = 588.
  EXPECT_EQ(l->size, 1024);
  EXPECT_EQ(l->mode, VLIBC_LIST_SORTED);
  EXPECT_EQ(Items(l.l), Strings(model.begin(), model.end()));
  // After the rebuild, free is measured from the new size: 992 - 588 = 404.
  EXPECT_EQ(l->free, 1024 - 32 - 12 * 49);
  ExpectSound(l.l);
}

TEST(SzList, GrowthDropsRemovedStringsAndKeepsGaps) {
  List l;
  // Inserting at index 2 in an empty list creates gap items at 0 and 1, then "x" at 2.
  VLIBCSzListInsert(&l.l, 2, "x");
  std::string big(200, 'b');
  VLIBCSzListPush(&l.l, big.c_str());
  VLIBCSzListRemoveLast(l.l);  // its 201 string bytes stay used
  // There are three item pointers (two gaps plus "x"), 2 bytes for "x", and the 201 bytes of the
  // removed string, so 480 - 26 - 201 = 253 are free.
  EXPECT_EQ(l->free, 480 - (2 + 3 * 8) - 201);
  std::string big2(300, 'c');
  // 301 + 8 bytes exceed the 253 free, so this push rebuilds the list into 1024 bytes.
  ASSERT_EQ(VLIBCSzListPush(&l.l, big2.c_str()), 3);
  EXPECT_EQ(l->size, 1024);
  EXPECT_EQ(Items(l.l), (Strings{"", "", "x", big2}));
  // After the move, the gap items point at the new block's own empty byte.
  EXPECT_EQ(l->items[0], l->empty);
  EXPECT_EQ(l->items[1], l->empty);
  // The rebuild copied only live strings, so the removed 201 bytes are gone: 1024 - 32 - 32 - 2 -
  // 301 = 657.
  EXPECT_EQ(l->free, 1024 - 32 - 4 * 8 - 2 - 301);
  ExpectSound(l.l);
}

TEST(SzList, HugeStringGrowsSeveralTimesAtOnce) {
  List l;
  VLIBCSzListPush(&l.l, "a");
  std::string s(5000, 'z');
  // Needs 5001 + 8 bytes. Sizes 1024, 2048 and 4096 (4064 usable) are too small, so one push
  // doubles straight to 8192.
  ASSERT_EQ(VLIBCSzListPush(&l.l, s.c_str()), 1);
  EXPECT_EQ(l->size, 8192);
  EXPECT_EQ(Items(l.l), (Strings{"a", s}));
  ExpectSound(l.l);
}

// ---------------------------------------------------------------- insert

TEST(SzList, InsertPositions) {
  // Each case lists (index, string) inserts, the indexes Insert returns, and the final items.
  // Unsorted inserts past count fill with gaps. Sorted modes place by comparison, and an equal
  // string goes before its twin, so the second "c" returns 1. Byte order puts "B" before "a" and
  // the two-byte é after "b". In the case mode, "a" precedes "A", and é falls between "E" and "f".
  struct Case {
    const char *name;
    int mode;
    std::vector<std::pair<int, const char *>> ops;  // index, string
    std::vector<int> results;
    Strings items;
  } cases[] = {
      {"append", 0, {{0, "a"}, {1, "b"}, {2, "c"}}, {0, 1, 2}, {"a", "b", "c"}},
      {"front", 0, {{0, "a"}, {0, "b"}, {0, "c"}}, {0, 0, 0}, {"c", "b", "a"}},
      {"middle", 0, {{0, "a"}, {1, "c"}, {1, "b"}}, {0, 1, 1}, {"a", "b", "c"}},
      {"gap", 0, {{3, "x"}}, {3}, {"", "", "", "x"}},
      {"gap after items", 0, {{0, "a"}, {3, "x"}, {1, "y"}}, {0, 3, 1}, {"a", "y", "", "", "x"}},
      {"sorted ignores index", VLIBC_LIST_SORTED, {{9, "b"}, {0, "a"}, {5, "c"}}, {0, 0, 2}, {"a", "b", "c"}},
      {"sorted byte order", VLIBC_LIST_SORTED, {{0, "b"}, {0, "B"}, {0, "a"}, {0, "\xc3\xa9"}}, {0, 0, 1, 3},
       {"B", "a", "b", "\xc3\xa9"}},
      {"sorted equal goes before", VLIBC_LIST_SORTED, {{0, "a"}, {0, "c"}, {0, "c"}}, {0, 1, 1}, {"a", "c", "c"}},
      {"case sorted", VLIBC_LIST_CASE_SORTED, {{0, "b"}, {0, "A"}, {0, "C"}, {0, "a"}}, {0, 0, 2, 0},
       {"a", "A", "b", "C"}},
      {"case sorted accents", VLIBC_LIST_CASE_SORTED, {{0, "f"}, {0, "\xc3\xa9"}, {0, "E"}}, {0, 0, 0},
       {"E", "\xc3\xa9", "f"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    List l;
    // Each case starts empty with its mode set before the first insert.
    VLIBCSzListSort(l.l, c.mode);
    std::vector<int> got;
    // Collects the position each insert reports, to compare with c.results.
    for (auto &op : c.ops) got.push_back(VLIBCSzListInsert(&l.l, op.first, op.second));
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(Items(l.l), c.items);
    ExpectSound(l.l);
  }
}

TEST(SzList, InsertRefusesBadParameters) {
  List l;
  VLIBCSzList *null_list = nullptr;
  struct {
    const char *name;
    VLIBCSzList **plist;
    int index;
    const char *s;
  } cases[] = {{"null plist", nullptr, 0, "a"}, {"null list", &null_list, 0, "a"}, {"null string", &l.l, 0, nullptr},
               {"negative index", &l.l, -1, "a"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the error code so the check that follows sees only this call's error.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListInsert(c.plist, c.index, c.s), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCSzListPush(nullptr, "a"), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCSzListPushFront(&null_list, "a"), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  // None of the refused calls added an item.
  EXPECT_EQ(l->count, 0);
}

TEST(SzList, HugeGapFailsWithNoMemoryAndKeepsTheList) {
  List l;
  VLIBCSzListPush(&l.l, "keep");
  VLIBCSzList *before = l.l;
  VLIBCErrSet(0, nullptr, 0);
  // An index near INT_MAX would need that many 8-byte gap items. Insert fails with
  // VLIBC_ERR_NO_MEMORY instead of changing the list.
  EXPECT_EQ(VLIBCSzListInsert(&l.l, 0x7fffff00, "x"), -1);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NO_MEMORY);
  // The block pointer is unchanged, so the failed insert neither moved nor freed the list.
  EXPECT_EQ(l.l, before);
  EXPECT_EQ(Items(l.l), Strings{"keep"});
}

// An empty string stored first must not turn into a gap item (it would start
// on the block's last byte, the shared empty string).
TEST(SzList, EmptyStringStoredFirstStaysAnItem) {
  // Runs once on a fresh block and once on a block that growth has rebuilt.
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "after growth" : "fresh");
    List l;
    ASSERT_EQ(VLIBCSzListPush(&l.l, ""), 0);
    EXPECT_NE(l->items[0], l->empty);
    VLIBCSzListPush(&l.l, "b");
    if (grow) {
      // 601 + 8 bytes exceed the 480 free, forcing a rebuild. The big string is then removed, so
      // only "" and "b" remain.
      std::string big(600, 'g');
      VLIBCSzListPush(&l.l, big.c_str());
      VLIBCSzListRemoveLast(l.l);
      EXPECT_GT(l->size, 512);
      EXPECT_NE(l->items[0], l->empty);
    }
    // Find skips gap items, as FindSkipsGapItems shows, so a hit at 0 proves the "" is a real
    // item.
    EXPECT_EQ(VLIBCSzListFind(l.l, ""), 0);
    // Sorting drops gap items, so both items surviving the sort confirms neither is a gap.
    VLIBCSzListSort(l.l, VLIBC_LIST_SORTED);
    EXPECT_EQ(Items(l.l), (Strings{"", "b"}));
    ExpectSound(l.l);
  }
  List c;
  VLIBCSzListPush(&c.l, "");
  // Clear moves data back to the block end, so the next "" starts at the same position as the
  // first one pushed into a fresh list.
  VLIBCSzListClear(c.l);
  VLIBCSzListPush(&c.l, "");
  EXPECT_NE(c->items[0], c->empty);
  ExpectSound(c.l);
}

// A string of the list itself, pushed again when that makes the list grow.
TEST(SzList, PushOfItsOwnItemAcrossGrowth) {
  List l;
  std::string s(150, 'q');
  VLIBCSzListPush(&l.l, s.c_str());
  // The source pointer lies inside the block being pushed into. Each copy takes 151 + 8 = 159
  // bytes, so three fit in 480 and the fourth push grows the block. The test expects all five
  // copies to stay intact.
  for (int i = 0; i < 4; ++i) ASSERT_GE(VLIBCSzListPush(&l.l, VLIBCSzListGet(l.l, 0)), 0);
  EXPECT_GT(l->size, 512);
  EXPECT_EQ(Items(l.l), Strings(5, s));
  ExpectSound(l.l);
}

// ---------------------------------------------------------------- get, remove, clear

TEST(SzList, GetRefusesOutsideIndexes) {
  List l{"a", "b"};
  // Covers below range, exactly count (2), and far past the end.
  for (int idx : {-1, 2, 100}) {
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListGet(l.l, idx), nullptr) << idx;
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
  // A null list also yields nullptr. The error code is not checked here.
  EXPECT_EQ(VLIBCSzListGet(nullptr, 0), nullptr);
  EXPECT_STREQ(VLIBCSzListGet(l.l, 1), "b");
}

TEST(SzList, RemoveVariants) {
  struct {
    const char *name;
    int which;  // -1 first, -2 last, else index
    const char *removed;
    Strings rest;
  } cases[] = {{"first", -1, "a", {"b", "c"}},
               {"last", -2, "c", {"a", "b"}},
               {"middle", 1, "b", {"a", "c"}},
               {"outside", 3, nullptr, {"a", "b", "c"}},
               {"negative", -3, nullptr, {"a", "b", "c"}}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    List l{"a", "b", "c"};
    int free_before = l->free;
    VLIBCErrSet(0, nullptr, 0);
    // which selects the call: -1 for RemoveFirst, -2 for RemoveLast, and any other value for
    // Remove at that index.
    const char *r = c.which == -1   ? VLIBCSzListRemoveFirst(l.l)
                    : c.which == -2 ? VLIBCSzListRemoveLast(l.l)
                                    : VLIBCSzListRemove(l.l, c.which);
    if (c.removed) {
      ASSERT_NE(r, nullptr);
      EXPECT_STREQ(r, c.removed);  // still stored in the block
      // Removing reclaims only the 8-byte item pointer. The string bytes stay used until a rebuild
      // or a clear.
      EXPECT_EQ(l->free, free_before + 8);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
      // A refused removal leaves free unchanged.
      EXPECT_EQ(l->free, free_before);
    }
    EXPECT_EQ(Items(l.l), c.rest);
    ExpectSound(l.l);
  }
}

TEST(SzList, RemoveFromEmptyOrNullList) {
  List l;
  for (int k = 0; k < 3; ++k) {
    VLIBCErrSet(0, nullptr, 0);
    // k picks Remove(0), RemoveFirst or RemoveLast. Each has nothing to remove in an empty list.
    const char *r = k == 0 ? VLIBCSzListRemove(l.l, 0) : k == 1 ? VLIBCSzListRemoveFirst(l.l) : VLIBCSzListRemoveLast(l.l);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
  }
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCSzListRemoveLast(nullptr), nullptr);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

TEST(SzList, ClearReclaimsEverythingAndKeepsMode) {
  List l{{"b", "a", "c"}, VLIBC_LIST_SORTED};
  // Drops "a", which leaves a removed string behind in the block for Clear to reclaim.
  VLIBCSzListRemoveFirst(l.l);
  VLIBCSzListClear(l.l);
  EXPECT_EQ(l->count, 0);
  // Unlike Remove, Clear also reclaims string bytes, so free returns to size - 32.
  EXPECT_EQ(l->free, l->size - 32);
  EXPECT_EQ(l->data, reinterpret_cast<char *>(l.l) + l->size);
  EXPECT_EQ(l->mode, VLIBC_LIST_SORTED);
  VLIBCSzListPush(&l.l, "z");
  VLIBCSzListPush(&l.l, "y");
  // The mode survives Clear, so "z" and "y" end up in sorted order.
  EXPECT_EQ(Items(l.l), (Strings{"y", "z"}));
  ExpectSound(l.l);
  // Both calls accept null without failing.
  VLIBCSzListClear(nullptr);
  VLIBCSzListFree(nullptr);
}

// ---------------------------------------------------------------- find

TEST(SzList, FindAndCaseFind) {
  // find and case_find are the expected indexes, with -1 for a miss. On an unsorted list, Find
  // matches bytes exactly and returns the first hit. CaseFind matches case-insensitively, so
  // "Straße" matches "STRASSE". On a sorted list, CaseFind is refused; on a case-sorted list, Find
  // is refused.
  struct Case {
    const char *name;
    int mode;
    Strings items;  // pushed in this order (after the mode is set)
    const char *probe;
    int find, case_find;
  } cases[] = {
      {"unsorted hit", 0, {"a", "b", "a"}, "a", 0, 0},
      {"unsorted miss", 0, {"a", "b"}, "c", -1, -1},
      {"unsorted case", 0, {"Stra\xc3\x9f" "e", "b"}, "STRASSE", -1, 0},
      {"unsorted accent case", 0, {"x", "\xc3\xa9t\xc3\xa9"}, "\xc3\x89T\xc3\x89", -1, 1},
      {"unsorted prefix", 0, {"ab", "abc"}, "abc", 1, 1},
      {"sorted hit", VLIBC_LIST_SORTED, {"d", "b", "c", "a"}, "c", 2, -1},
      {"sorted miss", VLIBC_LIST_SORTED, {"d", "b", "c", "a"}, "bb", -1, -1},
      {"sorted case probe", VLIBC_LIST_SORTED, {"d", "b"}, "B", -1, -1},
      {"case sorted hit", VLIBC_LIST_CASE_SORTED, {"d", "B", "c", "a"}, "b", -1, 1},
      {"case sorted miss", VLIBC_LIST_CASE_SORTED, {"d", "B", "c", "a"}, "e", -1, -1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    List l;
    VLIBCSzListSort(l.l, c.mode);
    for (auto &s : c.items) VLIBCSzListPush(&l.l, s.c_str());
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListFind(l.l, c.probe), c.find);
    // Find on a case-sorted list returns -1 with a bad-parameter error, not a miss.
    if (c.mode == VLIBC_LIST_CASE_SORTED) {
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    }
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListCaseFind(l.l, c.probe), c.case_find);
    // CaseFind on a byte-sorted list is likewise refused with a bad-parameter error.
    if (c.mode == VLIBC_LIST_SORTED) {
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    }
  }
}

TEST(SzList, FindSkipsGapItems) {
  List l;
  // Index 3 on an empty list creates three gap items before "x".
  VLIBCSzListInsert(&l.l, 3, "x");
  EXPECT_EQ(l->count, 4);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(VLIBCSzListGet(l.l, i), "");
  // Get reports the gaps as "", yet both finds treat them as absent.
  EXPECT_EQ(VLIBCSzListFind(l.l, ""), -1);
  EXPECT_EQ(VLIBCSzListCaseFind(l.l, ""), -1);
  EXPECT_EQ(VLIBCSzListFind(l.l, "x"), 3);
  VLIBCSzListPush(&l.l, "");
  // A real "" pushed later is found at its own index, 4.
  EXPECT_EQ(VLIBCSzListFind(l.l, ""), 4);
}

TEST(SzList, FindNullArguments) {
  List l{"a"};
  for (int k = 0; k < 4; ++k) {
    VLIBCErrSet(0, nullptr, 0);
    // k selects a null list or a null probe for Find and for CaseFind.
    int r = k == 0 ? VLIBCSzListFind(nullptr, "a")
            : k == 1 ? VLIBCSzListFind(l.l, nullptr)
            : k == 2 ? VLIBCSzListCaseFind(nullptr, "a")
                     : VLIBCSzListCaseFind(l.l, nullptr);
    EXPECT_EQ(r, -1) << k;
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER) << k;
  }
}

TEST(SzList, CaseFindStopsAtAnItemThatCannotBeCompared) {
  List l{"a", "b\xff", "c"};
  // "A" matches at 0 before the search reaches the invalid UTF-8 item at 1.
  EXPECT_EQ(VLIBCSzListCaseFind(l.l, "A"), 0);
  // "C" would match only at 2, past the item that cannot be compared, so the search ends with -1.
  EXPECT_EQ(VLIBCSzListCaseFind(l.l, "C"), -1);
  EXPECT_EQ(VLIBCSzListCaseFind(l.l, "\xff"), -1);
}

// ---------------------------------------------------------------- sort

TEST(SzList, SortModes) {
  // Setup: for an unsorted first_mode, the list becomes "b", "", gap, gap, gap, "a", "B", and
  // removing index 2 leaves six items with two gaps. For a sorted first_mode, the index 5 is
  // ignored, Remove(99) is refused, and the items are "B", "a", "b". A byte sort then drops the
  // gaps: "", "B", "a", "b". Switching from sorted to case-sorted changes the mode but keeps the
  // order.
  struct {
    const char *name;
    int first_mode, mode;
    Strings items;
  } cases[] = {
      {"byte", 0, VLIBC_LIST_SORTED, {"", "B", "a", "b"}},
      {"case", 0, VLIBC_LIST_CASE_SORTED, {"", "a", "b", "B"}},
      {"unsort keeps order", VLIBC_LIST_SORTED, 0, {"B", "a", "b"}},
      {"sorted not re-sorted", VLIBC_LIST_SORTED, VLIBC_LIST_CASE_SORTED, {"B", "a", "b"}},
      {"zero mode on unsorted", 0, 0, {"b", "", "a", "B"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    List l;
    VLIBCSzListSort(l.l, c.first_mode);
    VLIBCSzListPush(&l.l, "b");
    if (c.first_mode == 0) VLIBCSzListPush(&l.l, "");
    VLIBCSzListInsert(&l.l, 5, "a");  // a gap in an unsorted list
    VLIBCSzListPush(&l.l, "B");
    VLIBCSzListRemove(l.l, c.first_mode == 0 ? 2 : 99);  // drop one gap item
    int free_before = l->free, count_before = l->count;
    EXPECT_EQ(VLIBCSzListSort(l.l, c.mode), 0);
    EXPECT_EQ(l->mode, c.mode);
    Strings got = Items(l.l);
    // Mode 0 keeps order and gaps, so only the count is compared.
    if (std::string(c.name) == "zero mode on unsorted") {
      EXPECT_EQ(l->count, count_before);  // gap items stay
      EXPECT_EQ(got.size(), 6u);
    } else {
      EXPECT_EQ(got, c.items);
      // Each gap item dropped by the sort returns its 8 bytes.
      EXPECT_EQ(l->free, free_before + 8 * (count_before - l->count));
    }
    ExpectSound(l.l);
  }
  // A null list makes Sort return -1.
  EXPECT_EQ(VLIBCSzListSort(nullptr, 1), -1);
}

TEST(SzList, CaseSortKeepsEqualItemsInOrderAndPutsInvalidLast) {
  List l{"b", "\xff", "B", "a", "\xfe"};
  VLIBCSzListSort(l.l, VLIBC_LIST_CASE_SORTED);
  // "b" was pushed before "B" and stays ahead of it. The two invalid UTF-8 items go last, "\xfe"
  // before "\xff", even though they were pushed in the opposite order.
  EXPECT_EQ(Items(l.l), (Strings{"a", "b", "B", "\xfe", "\xff"}));
}

// ---------------------------------------------------------------- union

struct OrCase {
  const char *name;
  // Each mode is applied after its list's items are pushed, so a sorted mode orders them.
  int mode1;
  Strings first;
  int mode2;
  Strings second;
  Strings in_place;  // result changing the first list
  int in_place_mode;
  Strings fresh;     // result of VLIBC_LIST_OR_NEW
  int fresh_mode;
};

TEST(SzList, OrInAllModeCombinations) {
  const int S = VLIBC_LIST_SORTED, C = VLIBC_LIST_CASE_SORTED;
  // Each row gives the expected results of one mode pair. When both lists use the same sorted
  // mode, they merge into one sorted list with each shared item once. An OR_NEW result involving
  // an unsorted list has mode 0. When the first list is unsorted, the in-place result drops
  // duplicates from the second list, while OR_NEW keeps them ("x" twice in empty+duplicates).
  OrCase cases[] = {
      {"unsorted+unsorted", 0, {"c", "a"}, 0, {"b", "a", "d", "b"},
       {"c", "a", "b", "d"}, 0, {"c", "a", "b", "d", "b"}, 0},
      {"empty+duplicates", 0, {}, 0, {"x", "y", "x", "z", "y"}, {"x", "y", "z"}, 0, {"x", "y", "x", "z", "y"}, 0},
      {"unsorted+sorted", 0, {"c", "a", "e"}, S, {"b", "a", "d"},
       {"c", "e", "a", "b", "d"}, 0, {"a", "b", "d", "c", "e"}, 0},
      {"unsorted+case sorted", 0, {"C", "x"}, C, {"b", "c"}, {"x", "b", "c"}, 0, {"b", "c", "x"}, 0},
      {"sorted+unsorted", S, {"c", "a"}, 0, {"d", "a", "b", "d"}, {"a", "b", "c", "d"}, S,
       {"a", "c", "d", "b"}, 0},
      {"case sorted+unsorted", C, {"B", "a"}, 0, {"b", "C", "A", "c"}, {"a", "B", "C"}, C, {"a", "B", "C"}, 0},
      {"sorted+sorted", S, {"a", "c", "e"}, S, {"b", "c", "f", "g"},
       {"a", "b", "c", "e", "f", "g"}, S, {"a", "b", "c", "e", "f", "g"}, S},
      {"case sorted+case sorted", C, {"a", "C"}, C, {"b", "c", "D"}, {"a", "b", "C", "D"}, C,
       {"a", "b", "C", "D"}, C},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    List a, b;
    for (auto &s : c.first) VLIBCSzListPush(&a.l, s.c_str());
    for (auto &s : c.second) VLIBCSzListPush(&b.l, s.c_str());
    VLIBCSzListSort(a.l, c.mode1);
    VLIBCSzListSort(b.l, c.mode2);
    // Snapshots confirm that OR_NEW leaves a untouched and that neither call changes b.
    Strings a0 = Items(a.l), b0 = Items(b.l);

    // OR_NEW returns a separate block that the caller owns and frees below.
    VLIBCSzList *fresh = VLIBCSzListOr(&a.l, b.l, VLIBC_LIST_OR_NEW);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, a.l);
    EXPECT_EQ(Items(fresh), c.fresh);
    EXPECT_EQ(fresh->mode, c.fresh_mode);
    ExpectSound(fresh);
    VLIBCSzListFree(fresh);
    EXPECT_EQ(Items(a.l), a0);
    EXPECT_EQ(a->mode, c.mode1);

    // Flags 0 updates *plist, possibly to a moved block, and returns that same pointer.
    VLIBCSzList *r = VLIBCSzListOr(&a.l, b.l, 0);
    EXPECT_EQ(r, a.l);
    EXPECT_EQ(Items(a.l), c.in_place);
    EXPECT_EQ(a->mode, c.in_place_mode);
    EXPECT_EQ(Items(b.l), b0);
    ExpectSound(a.l);
  }
}

TEST(SzList, OrGrowsInPlaceAndDropsGaps) {
  List a;
  // Two gap items come before "first". The gaps must not appear in the union.
  VLIBCSzListInsert(&a.l, 2, "first");
  List b;
  std::vector<std::string> words;
  for (int i = 0; i < 60; ++i) words.push_back("word-number-" + std::to_string(i));
  for (auto &w : words) VLIBCSzListPush(&b.l, w.c_str());
  // Sixty words of about 22 bytes each, item pointers included, overflow the 480 free bytes, so
  // the in-place union grows a.
  VLIBCSzList *r = VLIBCSzListOr(&a.l, b.l, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, a.l);
  EXPECT_GT(a->size, 512);
  Strings want{"first"};
  want.insert(want.end(), words.begin(), words.end());
  EXPECT_EQ(Items(a.l), want);
  // Joining again adds nothing, also after the list has moved.
  VLIBCSzListOr(&a.l, b.l, 0);
  EXPECT_EQ(Items(a.l), want);
  ExpectSound(a.l);
}

TEST(SzList, OrWithItselfInPlace) {
  List a{"b", "a", "b"};
  // Every item is already present, so nothing is added. The unsorted duplicate "b" stays, and the
  // sorted list stays "a", "b".
  ASSERT_EQ(VLIBCSzListOr(&a.l, a.l, 0), a.l);
  EXPECT_EQ(Items(a.l), (Strings{"b", "a", "b"}));
  List s{{"b", "a"}, VLIBC_LIST_SORTED};
  ASSERT_EQ(VLIBCSzListOr(&s.l, s.l, 0), s.l);
  EXPECT_EQ(Items(s.l), (Strings{"a", "b"}));
}

TEST(SzList, OrRefusals) {
  // a is byte-sorted and b is case-sorted, which gives the "different modes" refusal.
  List a{{"a"}, VLIBC_LIST_SORTED}, b{{"b"}, VLIBC_LIST_CASE_SORTED};
  VLIBCSzList *null_list = nullptr;
  struct {
    const char *name;
    VLIBCSzList **plist;
    const VLIBCSzList *other;
  } cases[] = {{"null plist", nullptr, b.l}, {"null list", &null_list, b.l}, {"null other", &a.l, nullptr},
               {"different modes", &a.l, b.l}};
  for (auto &c : cases) {
    // Both the in-place and the OR_NEW form must refuse.
    for (int flags : {0, VLIBC_LIST_OR_NEW}) {
      SCOPED_TRACE(c.name);
      VLIBCErrSet(0, nullptr, 0);
      EXPECT_EQ(VLIBCSzListOr(c.plist, c.other, flags), nullptr);
      EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    }
  }
  // The refusals left a unchanged.
  EXPECT_EQ(Items(a.l), Strings{"a"});
}

TEST(SzList, OrOfCaseSortedListsFailsOnAnIncomparableItem) {
  // "\xff" is not valid UTF-8, so the case comparison cannot order it against "a" or "b".
  List a{{"a", "b"}, VLIBC_LIST_CASE_SORTED}, b{{"\xff"}, VLIBC_LIST_CASE_SORTED};
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCSzListOr(&a.l, b.l, VLIBC_LIST_OR_NEW), nullptr);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_UNICODE);
  VLIBCErrSet(0, nullptr, 0);
  EXPECT_EQ(VLIBCSzListOr(&a.l, b.l, 0), nullptr);
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_UNICODE);
  // A failed in-place union does not null the caller's list pointer.
  ASSERT_NE(a.l, nullptr);
}

// ---------------------------------------------------------------- join

TEST(SzList, Dump2Str) {
  struct {
    const char *name;
    Strings items;
    const char *sep;
    // size is the whole buffer including the NUL. result is the joined length, or -1 on overflow,
    // in which case the buffer holds the items that fit completely. "a, b" needs 5, so size 4
    // keeps just "a", and "abc" needs 4, so size 3 keeps "".
    int size;
    int result;
    const char *text;
    unsigned err;
  } cases[] = {
      {"fits", {"a", "b"}, ", ", 5, 4, "a, b", 0},
      {"one short", {"a", "b"}, ", ", 4, -1, "a", VLIBC_ERR_JOIN_OVERFLOW},
      {"first does not fit", {"abc"}, ",", 3, -1, "", VLIBC_ERR_JOIN_OVERFLOW},
      {"empty list", {}, ",", 1, 0, "", 0},
      {"empty separator", {"a", "b", "c"}, "", 4, 3, "abc", 0},
      {"empty items", {"a", "", "c"}, "|", 10, 4, "a||c", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    List l;
    for (auto &s : c.items) VLIBCSzListPush(&l.l, s.c_str());
    char buf[32];
    // Pre-filling with 'X' makes any write at buf[size] or beyond visible.
    std::memset(buf, 'X', sizeof(buf));
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListDump2Str(l.l, c.sep, buf, c.size), c.result);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[c.size], 'X');  // nothing written past size
    EXPECT_EQ(VLIBCErrGet(), c.err);
  }
  List l{"a"};
  char buf[8];
  EXPECT_EQ(VLIBCSzListDump2Str(nullptr, ",", buf, 8), -1);
  EXPECT_EQ(VLIBCSzListDump2Str(l.l, nullptr, buf, 8), -1);
  EXPECT_EQ(VLIBCSzListDump2Str(l.l, ",", nullptr, 8), -1);
  // A zero-byte buffer is refused.
  EXPECT_EQ(VLIBCSzListDump2Str(l.l, ",", buf, 0), -1);
  // Only the last call's error code is checked.
  EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// ---------------------------------------------------------------- hash

TEST(SzHash, NewHashLayout) {
  struct {
    int slots, size, want_slots, want_size;
    bool plain;
  } cases[] = {{0, 0, 31, 512, true}, {0, 100, 31, 512, true}, {0, 2000, 31, 2000, true}, {7, 10, 7, 10, false},
               {0, 0, 0, 0, false}};
  for (auto &c : cases) {
    // The plain form uses 31 slots and raises the size to at least 512. The Slots form takes both
    // values as given, so even zero slots and zero bytes are allowed.
    VLIBCSzHash *h = c.plain ? VLIBCSzHashAlloc(c.size) : VLIBCSzHashAllocSlots(c.slots, c.size);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->slots, c.want_slots);
    EXPECT_EQ(h->size, c.want_size);
    EXPECT_EQ(h->free, c.want_size);
    EXPECT_EQ(h->count, 0);
    // The string area starts after a 24-byte header and 16 bytes per slot, one key pointer and one
    // value pointer each.
    EXPECT_EQ(h->data, reinterpret_cast<char *>(h) + 24 + 16 * c.want_slots);
    // New slots have both pointers null. A tombstone differs by keeping its value pointer.
    for (int i = 0; i < h->slots; ++i) EXPECT_TRUE(!h->slot[i].key && !h->slot[i].value);
    VLIBCSzHashFree(h);
  }
  VLIBCSzHashFree(nullptr);
}

TEST(SzHash, HomeSlotOfLittleEndianWordSum) {
  struct {
    const char *key;
    uint32_t sum;
  } cases[] = {{"", 0}, {"A", 0x41}, {"AB", 0x4241}, {"ABCD", 0x44434241}, {"ABCDE", 0x44434241 + 0x45},
               {"\xff\xff\xff\xff\xff\xff\xff\xff", 0xfffffffe}};
  for (auto &c : cases) {
    Hash h;
    int at = VLIBCSzHashSetValue(&h.h, c.key, "v");
    // SetValue returns the slot it used. In an empty table, that is the home slot itself.
    EXPECT_EQ(at, int(c.sum % 31u)) << c.key;
    EXPECT_EQ(at, Home(c.key, 31));
    EXPECT_STREQ(h->slot[at].key, c.key);
  }
}

TEST(SzHash, EntryBytesAndInPlaceValues) {
  Hash h;
  int at = VLIBCSzHashSetValue(&h.h, "key", "value");
  // "key" takes 4 bytes and "value" 6, both from the 512-byte string area.
  EXPECT_EQ(h->free, 512 - 4 - 6);
  EXPECT_EQ(h->count, 1);
  const char *v = h->slot[at].value;
  EXPECT_EQ(v, h->slot[at].key + 4);  // key and value one after the other
  // Equal and shorter values overwrite the old bytes.
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, "key", "12345"), at);
  // "12345" has the same length as "value", so it reuses the same bytes.
  EXPECT_EQ(h->slot[at].value, v);
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, "key", "vv"), at);
  EXPECT_EQ(h->slot[at].value, v);
  // Neither overwrite used new bytes, so free is still 502.
  EXPECT_EQ(h->free, 512 - 10);
  // A longer one (than the present "vv") is stored anew.
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, "key", "abc"), at);
  EXPECT_NE(h->slot[at].value, v);
  // "abc" takes 4 new bytes. The old value bytes are not reclaimed.
  EXPECT_EQ(h->free, 512 - 10 - 4);
  EXPECT_EQ(h->count, 1);
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, "key"), "abc");
}

TEST(SzHash, GrowsTo119SlotsAtThe25thKey) {
  Hash h;
  std::map<std::string, std::string> model;
  for (int i = 0; i < 25; ++i) {
    std::string k = "k" + std::to_string(i), v = "value-" + std::to_string(i * 3);
    VLIBCSzHash *before = h.h;
    ASSERT_GE(VLIBCSzHashSetValue(&h.h, k.c_str(), v.c_str()), 0);
    model[k] = v;
    // The first 24 keys stay in the original block with 31 slots.
    if (i < 24) {
      EXPECT_EQ(h.h, before) << i;
      EXPECT_EQ(h->slots, 31);
    }
  }
  // At the 25th key, 24 of 31 slots are used. The 7 free slots are fewer than 31 / 4 = 7.75, so
  // the table rebuilds with 119 slots.
  EXPECT_EQ(h->slots, 119);
  EXPECT_EQ(h->count, 25);
  for (auto &kv : model) EXPECT_STREQ(VLIBCSzHashGetValue(h.h, kv.first.c_str()), kv.second.c_str());
  // Every key sits on its probe chain in the new table.
  for (int i = 0; i < h->slots; ++i)
    if (h->slot[i].key) {
      int home = Home(h->slot[i].key, 119);
      // Linear probing requires every slot from home up to the key's slot to be occupied. A hole
      // would stop a lookup early.
      for (int j = home; j != i; j = (j + 1) % 119) EXPECT_NE(h->slot[j].key, nullptr);
    }
  // 119 -> 471 at the 91st key (29 free slots are fewer than a quarter).
  for (int i = 25; i < 91; ++i) {
    std::string k = "k" + std::to_string(i);
    VLIBCSzHashSetValue(&h.h, k.c_str(), "v");
    // Only the 91st key (i == 90) triggers the rebuild.
    EXPECT_EQ(h->slots, i < 90 ? 119 : 471) << i;
  }
}

TEST(SzHash, StringAreaGrowsByAverageEntryPerFreeSlot) {
  // Three slots and a 16-byte string area let a single entry fill most of the space.
  Hash h(3, 16);
  // "aa"+"bbbbbb": 10 bytes; 16 > 10, one of 3 slots used: nothing changes.
  VLIBCSzHashSetValue(&h.h, "aa", "bbbbbb");
  EXPECT_EQ(h->size, 16);
  EXPECT_EQ(h->free, 6);
  // 6 free, 7 needed: rebuild with size 16 + 7 + (3 - 1) * (16 / 1) = 55.
  VLIBCSzHash *before = h.h;
  VLIBCSzHashSetValue(&h.h, "c", "dddd");
  EXPECT_NE(h.h, before);
  // Only the string area grows; the slot count stays 3.
  EXPECT_EQ(h->slots, 3);
  EXPECT_EQ(h->size, 55);
  // The live strings are 10 bytes ("aa", "bbbbbb") plus 7 ("c", "dddd").
  EXPECT_EQ(h->free, 55 - 17);
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, "aa"), "bbbbbb");
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, "c"), "dddd");
}

TEST(SzHash, RebuildDropsTombstonesAndReplacedStrings) {
  Hash h(0, 0);
  // The placeholder table is freed first so the wrapper owns only the replacement below.
  VLIBCSzHashFree(h.h);
  h.h = VLIBCSzHashAllocSlots(31, 40);
  VLIBCSzHashSetValue(&h.h, "a", "1");
  VLIBCSzHashSetValue(&h.h, "b", "2");
  // The longer value takes 7 new bytes and leaves the old "1" behind, so 15 of 40 bytes are used.
  VLIBCSzHashSetValue(&h.h, "a", "111111");
  VLIBCSzHashRemoveKey(h.h, "b");
  std::string big(40, 'x');
  // "c" plus 40 x's needs 43 bytes but only 25 are free, which forces a rebuild.
  VLIBCSzHashSetValue(&h.h, "c", big.c_str());
  EXPECT_EQ(h->count, 2);
  int tombstones = 0;
  // A tombstone is a slot with a null key but a non-null value.
  for (int i = 0; i < h->slots; ++i) tombstones += !h->slot[i].key && h->slot[i].value;
  EXPECT_EQ(tombstones, 0);
  // Only live entries were copied: "a" with "111111" (9 bytes) and "c" with the long value (43).
  EXPECT_EQ(h->size - h->free, 2 + 7 + 2 + 41);
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, "a"), "111111");
  EXPECT_EQ(VLIBCSzHashGetValue(h.h, "b"), nullptr);
}

// Keys that share a home slot in a 31-slot table.
std::vector<std::string> Colliding(int n, int slot) {
  std::vector<std::string> keys;
  // Scans "key0", "key1", and so on, keeping the first n names whose home slot in 31 slots is
  // slot.
  for (int i = 0; (int)keys.size() < n; ++i) {
    std::string k = "key" + std::to_string(i);
    if (Home(k, 31) == slot) keys.push_back(k);
  }
  return keys;
}

TEST(SzHash, ProbingAndTombstones) {
  auto keys = Colliding(3, 5);
  Hash h;
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[0].c_str(), "0"), 5);
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[1].c_str(), "1"), 6);
  // All three share home slot 5, so linear probing places them in 5, 6 and 7.
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[2].c_str(), "2"), 7);
  // A lookup passes the tombstone left in slot 6.
  EXPECT_STREQ(VLIBCSzHashRemoveKey(h.h, keys[1].c_str()), "1");
  EXPECT_EQ(h->count, 2);
  EXPECT_EQ(h->slot[6].key, nullptr);
  // Removal nulls the key but keeps the value pointer, which marks slot 6 as a tombstone.
  EXPECT_NE(h->slot[6].value, nullptr);
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, keys[2].c_str()), "2");
  EXPECT_EQ(VLIBCSzHashGetValue(h.h, keys[1].c_str()), nullptr);
  // Removing the same key again finds nothing.
  EXPECT_EQ(VLIBCSzHashRemoveKey(h.h, keys[1].c_str()), nullptr);
  // Setting an existing key beyond a tombstone finds the key, not the tombstone.
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[2].c_str(), "two"), 7);
  EXPECT_EQ(h->count, 2);
  // A new key takes the first tombstone of its chain.
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[1].c_str(), "again"), 6);
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, keys[1].c_str()), "again");
  // A tombstone in the home slot itself is not reused.
  EXPECT_STREQ(VLIBCSzHashRemoveKey(h.h, keys[0].c_str()), "0");
  // Slot 5 now holds a tombstone, and slots 6 and 7 are occupied, so the key lands in 8.
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[0].c_str(), "zero"), 8);
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, keys[0].c_str()), "zero");
  EXPECT_EQ(h->count, 3);
}

TEST(SzHash, LookupWrapsAroundTheTable) {
  auto keys = Colliding(2, 30);
  Hash h;
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[0].c_str(), "a"), 30);
  // Slot 30 is the last one, so the second key's probe wraps to slot 0.
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, keys[1].c_str(), "b"), 0);
  EXPECT_STREQ(VLIBCSzHashGetValue(h.h, keys[1].c_str()), "b");
}

TEST(SzHash, NullArgumentsAndNoSlots) {
  Hash h;
  VLIBCSzHash *null_hash = nullptr;
  EXPECT_EQ(VLIBCSzHashSetValue(nullptr, "k", "v"), -1);
  EXPECT_EQ(VLIBCSzHashSetValue(&null_hash, "k", "v"), -1);
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, nullptr, "v"), -1);
  EXPECT_EQ(VLIBCSzHashSetValue(&h.h, "k", nullptr), -1);
  EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
  EXPECT_EQ(VLIBCSzHashGetValue(h.h, nullptr), nullptr);
  EXPECT_EQ(VLIBCSzHashRemoveKey(h.h, "absent"), nullptr);
  // A null hash makes EnumKey return -1.
  EXPECT_EQ(VLIBCSzHashEnumKey(nullptr, nullptr), -1);
  // Zero slots: SetValue refuses every key and GetValue finds nothing.
  Hash z(0, 64);
  EXPECT_EQ(VLIBCSzHashSetValue(&z.h, "k", "v"), -1);
  EXPECT_EQ(VLIBCSzHashGetValue(z.h, "k"), nullptr);
  EXPECT_EQ(h->count, 0);
}

// Small tables never reach the quarter rule before they are full; they grow
// instead of refusing keys (and a one-slot table does not shrink).
TEST(SzHash, TinyTablesGrowWhenFull) {
  for (int slots : {1, 2, 4}) {
    SCOPED_TRACE(slots);
    // One, two and four slots with an 8-byte string area fill up within the first few keys.
    Hash h(slots, 8);
    std::map<std::string, std::string> model;
    for (int i = 0; i < 12; ++i) {
      std::string k = "t" + std::to_string(i);
      // Each key doubles as its own value.
      ASSERT_GE(VLIBCSzHashSetValue(&h.h, k.c_str(), k.c_str()), 0) << i;
      model[k] = k;
      // A longer value for a key of a full table.
      ASSERT_GE(VLIBCSzHashSetValue(&h.h, "t0", ("t0" + std::string(i, '+')).c_str()), 0);
      model["t0"] = "t0" + std::string(i, '+');
    }
    // The table grew past its starting slot count instead of refusing keys.
    EXPECT_GT(h->slots, slots);
    for (auto &kv : model) EXPECT_STREQ(VLIBCSzHashGetValue(h.h, kv.first.c_str()), kv.second.c_str());
  }
}

TEST(SzHash, ValuesTakenFromTheHashItselfSurviveARebuild) {
  // "a" plus "value of a" needs 13 bytes, more than the 8 available, so the first set already
  // rebuilds.
  Hash h(3, 8);
  VLIBCSzHashSetValue(&h.h, "a", "value of a");
  // The value argument points into h's own string area, which the set may replace.
  VLIBCSzHashSetValue(&h.h, "b", VLIBCSzHashGetValue(h.h, "a"));
  VLIBCSzHashSetValue(&h.h, "a", VLIBCSzHashGetValue(h.h, "b"));
  std::string want = "value of a";
  EXPECT_EQ(VLIBCSzHashGetValue(h.h, "b"), want);
  EXPECT_EQ(VLIBCSzHashGetValue(h.h, "a"), want);
}

TEST(SzHash, EnumKeyInSlotOrder) {
  Hash h;
  List l;
  // An empty hash adds no keys and returns 0.
  EXPECT_EQ(VLIBCSzHashEnumKey(h.h, &l.l), 0);
  EXPECT_EQ(l->count, 0);
  std::vector<std::string> keys = {"one", "two", "three", "four", "five"};
  for (auto &k : keys) VLIBCSzHashSetValue(&h.h, k.c_str(), "v");
  VLIBCSzHashRemoveKey(h.h, "three");
  VLIBCSzListPush(&l.l, "pre");
  // Keys are appended after "pre", and the count of 4 excludes the removed key.
  EXPECT_EQ(VLIBCSzHashEnumKey(h.h, &l.l), 4);
  // With a null plist, the key count is still returned.
  EXPECT_EQ(VLIBCSzHashEnumKey(h.h, nullptr), 4);
  std::map<int, std::string> by_slot;
  for (auto &k : keys)
    if (k != "three") {
      int s = Home(k, 31);
      while (by_slot.count(s)) s = (s + 1) % 31;
      by_slot[s] = k;
    }
  Strings want{"pre"};
  for (auto &e : by_slot) want.push_back(e.second);
  EXPECT_EQ(Items(l.l), want);
  VLIBCSzList *null_list = nullptr;
  // A pointer to a null list is refused with -1.
  EXPECT_EQ(VLIBCSzHashEnumKey(h.h, &null_list), -1);
}

}  // namespace
