// Random operation sequences on a string list and a string hash, checked
// against std:: models after every step.
#include "fuzz_check.h"

#include <kestcore.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Item = std::optional<std::string>;  // nullopt: a gap item

void CheckList(const VLIBCSzList *l, const std::vector<Item> &model, bool sorted) {
  CHECK(l->count == (int)model.size());
  const char *base = reinterpret_cast<const char *>(l);
  // empty is the last byte of the block, a NUL that every gap item points to.
  CHECK(l->empty == base + l->size - 1 && *l->empty == 0);
  // free is the number of bytes between the end of the item pointer array and the start of the
  // string data.
  CHECK(l->free == l->data - reinterpret_cast<const char *>(&l->items[l->count]));
  CHECK(l->free >= 0);
  for (int i = 0; i < l->count; ++i) {
    const char *s = l->items[i];
    // Every item lies in the string area, from data up to the shared empty byte.
    CHECK(s >= l->data && s <= l->empty);
    if (model[i])
      CHECK(s != l->empty && *model[i] == s);
    else
      CHECK(s == l->empty);
    if (sorted && i > 0) CHECK(std::strcmp(l->items[i - 1], s) <= 0);
  }
}

// Text up to its first NUL, as the C interface sees it.
std::string Str(FuzzedDataProvider &in, size_t max = 12) { return in.ConsumeRandomLengthString(max).c_str(); }

void FuzzList(FuzzedDataProvider &in) {
  // The starting size of 0 to 600 bytes makes the list grow while being used.
  VLIBCSzList *l = VLIBCSzListAlloc(in.ConsumeIntegralInRange(0, 600));
  std::vector<Item> model;
  bool sorted = false;
  for (int step = 0; step < 200 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
      // Push takes two of the ten operation values, so it is chosen most often.
      case 1: {
        std::string s = Str(in);
        int r = VLIBCSzListPush(&l, s.c_str());
        CHECK(r >= 0);
        if (sorted) {
          CHECK(r <= (int)model.size());
          // In a sorted list the returned position must sit between its neighbours; gaps cannot
          // appear there, because sorting drops them.
          CHECK(r == (int)model.size() || *model[r] >= s);
          CHECK(r == 0 || *model[r - 1] <= s);
          model.insert(model.begin() + r, s);
        } else {
          // An unsorted push always appends, so its index is the old count.
          CHECK(r == (int)model.size() - 0);
          model.push_back(s);
        }
        break;
      }
      case 2: {
        std::string s = Str(in);
        int idx = in.ConsumeIntegralInRange(0, (int)model.size() + 5);
        int r = VLIBCSzListInsert(&l, idx, s.c_str());
        CHECK(r >= 0);
        if (!sorted) {
          CHECK(r == idx);
          // An index past the end pads the model with gap items, which the list shows as the
          // shared empty string.
          if (idx > (int)model.size()) model.resize(idx);
          model.insert(model.begin() + idx, s);
        } else {
          // In a sorted list the index asked for is ignored and the string goes to its ordered
          // place.
          CHECK((r == (int)model.size() || *model[r] >= s) && (r == 0 || *model[r - 1] <= s));
          model.insert(model.begin() + r, s);
        }
        break;
      }
      case 3: {
        int idx = in.ConsumeIntegralInRange(-1, (int)model.size());
        const char *r = VLIBCSzListRemove(l, idx);
        if (idx < 0 || idx >= (int)model.size()) {
          CHECK(r == nullptr);
        } else {
          // Removing a gap returns the empty string.
          CHECK(r != nullptr && std::string(r) == model[idx].value_or(""));
          model.erase(model.begin() + idx);
        }
        break;
      }
      case 4: {
        std::string s = Str(in);
        int r = VLIBCSzListFind(l, s.c_str());
        int want = -1;
        for (size_t i = 0; i < model.size(); ++i)
          if (model[i] && *model[i] == s) {
            want = (int)i;
            break;
          }
        if (sorted)
          CHECK(want < 0 ? r == -1 : (r >= 0 && *model[r] == s));
        else
          CHECK(r == want);
        break;
      }
      case 5: {
        int mode = in.ConsumeBool() ? VLIBC_LIST_SORTED : VLIBC_LIST_UNSORTED;
        CHECK(VLIBCSzListSort(l, mode) == 0);
        // Going from unsorted to sorted drops gaps and orders the remaining strings; any other
        // change of mode keeps the order.
        if (!sorted && mode) {
          std::vector<Item> kept;
          for (auto &m : model)
            if (m) kept.push_back(m);
          std::stable_sort(kept.begin(), kept.end());
          model = kept;
        }
        sorted = mode != 0;
        break;
      }
      case 6:
        // Clearing is done on only one step in eight, so lists get long.
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
          VLIBCSzListClear(l);
          model.clear();
        }
        break;
      case 7: {
        // Union with another byte-mode list, both forms.
        VLIBCSzList *o = VLIBCSzListAlloc(0);
        std::set<std::string> uni;
        for (auto &m : model)
          if (m) uni.insert(*m);
        int n = in.ConsumeIntegralInRange(0, 8);
        for (int i = 0; i < n; ++i) {
          std::string s = Str(in);
          VLIBCSzListPush(&o, s.c_str());
          uni.insert(s);
        }
        bool osorted = in.ConsumeBool();
        VLIBCSzListSort(o, osorted ? VLIBC_LIST_SORTED : 0);
        bool fresh = in.ConsumeBool();
        VLIBCSzList *r = VLIBCSzListOr(&l, o, fresh ? VLIBC_LIST_OR_NEW : 0);
        CHECK(r != nullptr);
        std::vector<Item> got;
        std::set<std::string> got_set;
        for (int i = 0; i < r->count; ++i) {
          got.push_back(std::string(r->items[i]));
          got_set.insert(r->items[i]);
        }
        // The union is checked as a set of strings: every string of either list must be there and
        // nothing else.
        CHECK(got_set == uni);
        bool rsorted = (r->mode & VLIBC_LIST_SORTED) != 0;
        // The result's own items are used as its model, checking only its layout and, when its
        // mode says so, its order.
        CheckList(r, got, rsorted);
        if (fresh) {
          VLIBCSzListFree(r);
        } else {
          CHECK(r == l);
          // In place, the result becomes the list under test, with its mode deciding whether it
          // counts as sorted.
          model = got;
          sorted = rsorted;
        }
        VLIBCSzListFree(o);
        break;
      }
      case 8: {
        char buf[256];
        int size = in.ConsumeIntegralInRange(1, 256);
        int r = VLIBCSzListDump2Str(l, ",", buf, size);
        std::string want;
        for (size_t i = 0; i < model.size(); ++i) {
          if (i) want += ",";
          want += model[i].value_or("");
        }
        // The join fits only with room for its NUL: for "ab" and "c" with size 4, "ab,c" has
        // length 4, so -1 is expected with a prefix in buf.
        if ((int)want.size() < size)
          CHECK(r == (int)want.size() && want == buf);
        else
          CHECK(r == -1 && want.compare(0, std::strlen(buf), buf) == 0);
        break;
      }
      default: {
        int idx = in.ConsumeIntegralInRange(-1, (int)model.size());
        const char *r = VLIBCSzListGet(l, idx);
        // Out of range, including -1, returns null; a gap reads as the empty string.
        CHECK((idx >= 0 && idx < (int)model.size()) ? (r && model[idx].value_or("") == r) : !r);
        break;
      }
    }
    // Layout and content are checked again after every operation.
    CheckList(l, model, sorted);
  }
  VLIBCSzListFree(l);
}

void FuzzHash(FuzzedDataProvider &in) {
  const bool small = in.ConsumeBool();
  // The small form starts with 1 to 8 slots and 0 to 40 bytes, so inserts soon force the table to
  // grow.
  VLIBCSzHash *h = small ? VLIBCSzHashAllocSlots(in.ConsumeIntegralInRange(1, 8), in.ConsumeIntegralInRange(0, 40))
                         : VLIBCSzHashAlloc(in.ConsumeIntegralInRange(0, 600));
  std::map<std::string, std::string> model;
  for (int step = 0; step < 300 && in.remaining_bytes() > 0; ++step) {
    std::string k = Str(in, 8);
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
      case 1: {
        std::string v = Str(in, 20);
        int r = VLIBCSzHashSetValue(&h, k.c_str(), v.c_str());
        // Set returns the slot that now holds the key; h is passed by address because the hash may
        // be reallocated.
        CHECK(r >= 0 && r < h->slots && h->slot[r].key && k == h->slot[r].key);
        model[k] = v;
        break;
      }
      case 2: {
        const char *r = VLIBCSzHashRemoveKey(h, k.c_str());
        auto it = model.find(k);
        CHECK(it == model.end() ? !r : (r && it->second == r));
        if (it != model.end()) model.erase(it);
        break;
      }
      default: {
        const char *r = VLIBCSzHashGetValue(h, k.c_str());
        auto it = model.find(k);
        CHECK(it == model.end() ? !r : (r && it->second == r));
        break;
      }
    }
    CHECK(h->count == (int)model.size());
    // The free space must reach from data exactly to the block's end, the end of the slot array
    // plus size.
    CHECK(h->free >= 0 && h->data + h->free == reinterpret_cast<char *>(&h->slot[h->slots]) + h->size);
  }
  for (auto &kv : model) {
    const char *v = VLIBCSzHashGetValue(h, kv.first.c_str());
    CHECK(v && kv.second == v);
  }
  VLIBCSzList *keys = VLIBCSzListAlloc(0);
  // Enumeration must return each key once, as many as the model holds.
  CHECK(VLIBCSzHashEnumKey(h, &keys) == (int)model.size());
  CHECK(keys->count == (int)model.size());
  std::set<std::string> ks;
  for (int i = 0; i < keys->count; ++i) ks.insert(keys->items[i]);
  CHECK(ks.size() == model.size());
  for (auto &kv : model) CHECK(ks.count(kv.first));
  VLIBCSzListFree(keys);
  VLIBCSzHashFree(h);
}

// Valid UTF-8 built from pieces that differ only in case or that fold
// together (eszett and "ss"), so that case-insensitive equality is common.
std::string CaseStr(FuzzedDataProvider &in) {
  // Fourteen pieces, indexed 0 to 13 below.
  static const char *const kPieces[] = {"a", "A", "b", "B", "e", "E", "\xc3\xa9", "\xc3\x89",
                                        "\xc3\x9f", "ss", "SS", "-", " ", "1"};
  std::string s;
  int n = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < n; ++i) s += kPieces[in.ConsumeIntegralInRange<size_t>(0, 13)];
  return s;
}

void CheckCaseSorted(const VLIBCSzList *l) {
  // Case sorting is a mode of its own: it must be set without the byte-order flag.
  CHECK((l->mode & VLIBC_LIST_CASE_SORTED) && !(l->mode & VLIBC_LIST_SORTED));
  for (int i = 1; i < l->count; ++i) CHECK(VLIBCUnicodeUTF8StrCaseCmp(l->items[i - 1], l->items[i]) <= 0);
}

bool HasCaseEqual(const VLIBCSzList *l, const char *s) {
  for (int i = 0; i < l->count; ++i)
    if (VLIBCUnicodeUTF8StrCaseCmp(l->items[i], s) == 0) return true;
  return false;
}

// Case-insensitive order: insertion, sort, find and union must agree with
// VLIBCUnicodeUTF8StrCaseCmp.
void FuzzCase(FuzzedDataProvider &in) {
  VLIBCSzList *l = VLIBCSzListAlloc(0);
  const bool sort_first = in.ConsumeBool();
  // Sorting an empty list first sets the mode, so the pushes below insert in case order.
  if (sort_first) VLIBCSzListSort(l, VLIBC_LIST_CASE_SORTED);
  int n = in.ConsumeIntegralInRange(0, 40);
  for (int i = 0; i < n; ++i) {
    std::string s = CaseStr(in);
    CHECK(VLIBCSzListPush(&l, s.c_str()) >= 0);
  }
  if (!sort_first) {
    std::string probe = CaseStr(in);
    // An unsorted list is probed once before it is sorted, to test the linear find.
    int r = VLIBCSzListCaseFind(l, probe.c_str());
    CHECK(r >= 0 ? VLIBCUnicodeUTF8StrCaseCmp(l->items[r], probe.c_str()) == 0 : !HasCaseEqual(l, probe.c_str()));
    CHECK(VLIBCSzListSort(l, VLIBC_LIST_CASE_SORTED) == 0);
  }
  // No push drops a case-equal duplicate, so all n strings remain.
  CHECK(l->count == n);
  CheckCaseSorted(l);
  for (int k = 0; k < 4; ++k) {
    std::string probe = CaseStr(in);
    int r = VLIBCSzListCaseFind(l, probe.c_str());
    CHECK(r >= 0 ? VLIBCUnicodeUTF8StrCaseCmp(l->items[r], probe.c_str()) == 0 : !HasCaseEqual(l, probe.c_str()));
  }
  VLIBCSzList *o = VLIBCSzListAlloc(0);
  const bool osorted = in.ConsumeBool();
  if (osorted) VLIBCSzListSort(o, VLIBC_LIST_CASE_SORTED);
  int m = in.ConsumeIntegralInRange(0, 10);
  for (int i = 0; i < m; ++i) VLIBCSzListPush(&o, CaseStr(in).c_str());
  const bool fresh = in.ConsumeBool();
  VLIBCSzList *r = VLIBCSzListOr(&l, o, fresh ? VLIBC_LIST_OR_NEW : 0);
  CHECK(r != nullptr);
  // Case order is only required of a fresh result when the other list was case sorted.
  if (!fresh || osorted) CheckCaseSorted(r);
  for (int i = 0; i < o->count; ++i) CHECK(HasCaseEqual(r, o->items[i]));
  if (fresh) {
    // A fresh result must also hold every string of l, which the union leaves unchanged.
    for (int i = 0; i < l->count; ++i) CHECK(HasCaseEqual(r, l->items[i]));
    VLIBCSzListFree(r);
  }
  VLIBCSzListFree(o);
  VLIBCSzListFree(l);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The first byte of input chooses which of the three targets consumes the rest.
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      FuzzList(in);
      break;
    case 1:
      FuzzHash(in);
      break;
    default:
      FuzzCase(in);
      break;
  }
  return 0;
}
