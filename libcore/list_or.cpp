#define KEST_UNIT "list_or"
#include "list_internal.h"
#include "vlibc_internal.h"

#include <kestcore/sz_list.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using vlibc::OwnedList;  // frees whatever block appends left it holding
using vlibc::SortKind;

int Append(VLIBCSzList **pres, const char *s) {
  return vlibc::ListInsertN(pres, (*pres)->count, s, std::strlen(s));
}

// Byte-equality membership over the items of a list that may move when it
// grows: the views are taken again after each growth.
class ByteMembers {
 public:
  explicit ByteMembers(VLIBCSzList *const *plist) : plist_(plist) { Refill(); }
  bool Has(const char *s) const { return set_.count(std::string_view(s)) != 0; }
  // Call after appending s to the list.
  void Added(const char *s) {
    if (*plist_ != block_)
      Refill();
    else
      set_.insert(std::string_view(s));
  }

 private:
  void Refill() {
    block_ = *plist_;
    set_.clear();
    set_.reserve((size_t)block_->count * 2);
    for (int i = 0; i < block_->count; ++i)
      if (!vlibc::ListIsGap(block_, i)) set_.insert(std::string_view(block_->items[i]));
  }
  VLIBCSzList *const *plist_;
  const VLIBCSzList *block_ = nullptr;
  std::unordered_set<std::string_view> set_;
};

// Case-insensitive membership as a scan with VLIBCSzListCaseFind sees it: the
// scan stops at the first item that cannot be compared, so nothing after it is
// ever found, and a probe that cannot be compared is never found.
class CaseMembers {
 public:
  bool Has(const char *s) {
    std::string key;
    if (!Key(s, key)) return false;
    return keys_.count(key) != 0;
  }
  void Added(const char *s) {
    if (blocked_) return;
    std::string key;
    if (Key(s, key))
      keys_.insert(std::move(key));
    else
      blocked_ = true;
  }

 private:
  bool Key(const char *s, std::string &key) {
    if (!vlibc::ListCaseKey) return false;  // see Compare
    return vlibc::ListCaseKey(s, key);
  }
  std::unordered_set<std::string> keys_;
  bool blocked_ = false;
};

bool Occurs(const VLIBCSzList *other, SortKind kind, const char *s) {
  int pos;
  return vlibc::ListSearch(other, kind, s, &pos) == 1;
}

// Compare in the order of kind; -2 when a case-insensitive compare fails.
int Compare(SortKind kind, const char *a, const char *b) {
  if (kind == vlibc::kByteOrder) {
    int c = std::strcmp(a, b);
    return c < 0 ? -1 : c > 0;
  }
  // Case-sorted lists come from VLIBCSzListSort, which brings the case order.
  if (!vlibc::ListCaseCompare) {
    VLIBC_RAISE(VLIBC_ERR_UNICODE);
    return -2;
  }
  return vlibc::ListCaseCompare(a, b);
}

VLIBCSzList *NewResult(const VLIBCSzList *a, const VLIBCSzList *b) {
  int64_t used = (int64_t)(a->size - a->free) + (b->size - b->free);
  return VLIBCSzListAlloc(used > INT32_MAX ? INT32_MAX : (int)used);
}

VLIBCSzList *OrLists(VLIBCSzList **plist, const VLIBCSzList *other, bool fresh) {
  VLIBCSzList *first = *plist;
  const SortKind k1 = vlibc::ListSortKind(first->mode), k2 = vlibc::ListSortKind(other->mode);
  OwnedList made;
  VLIBCSzList **pres = plist;
  if (fresh) {
    made.reset(NewResult(first, other));
    if (!made) return nullptr;
    pres = made.addr();
  } else {
    vlibc::ListDropGaps(first);
  }
  auto copy_first = [&]() -> bool {
    for (int i = 0; i < first->count; ++i)
      if (!vlibc::ListIsGap(first, i) && Append(pres, first->items[i]) < 0) return false;
    return true;
  };

  if (k1 == vlibc::kUnsorted && k2 == vlibc::kUnsorted) {
    if (fresh && !copy_first()) return nullptr;
    // Fresh: only the first list's items count as present; in place also the
    // items appended so far.
    ByteMembers present(fresh ? &first : plist);
    for (int j = 0; j < other->count; ++j) {
      const char *s = other->items[j];
      if (vlibc::ListIsGap(other, j) || present.Has(s)) continue;
      if (Append(pres, s) < 0) return nullptr;
      if (!fresh) present.Added(s);
    }
  } else if (k1 == vlibc::kUnsorted) {
    const int held = first->count;
    for (int j = 0; j < other->count; ++j)
      if (!vlibc::ListIsGap(other, j) && Append(pres, other->items[j]) < 0) return nullptr;
    if (fresh) {
      for (int i = 0; i < held; ++i) {
        const char *s = first->items[i];
        if (!vlibc::ListIsGap(first, i) && !Occurs(other, k2, s) && Append(pres, s) < 0) return nullptr;
      }
    } else {
      VLIBCSzList *res = *plist;
      int n = 0;
      for (int i = 0; i < res->count; ++i)
        if (i >= held || !Occurs(other, k2, res->items[i])) res->items[n++] = res->items[i];
      res->free += vlibc::kItemSize * (res->count - n);
      res->count = n;
    }
  } else if (k2 == vlibc::kUnsorted) {
    const int mode = first->mode;
    if (fresh) {
      if (!copy_first()) return nullptr;
    } else {
      first->mode = VLIBC_LIST_UNSORTED;
    }
    std::unique_ptr<ByteMembers> bytes;
    std::unique_ptr<CaseMembers> cases;
    if (k1 == vlibc::kByteOrder) {
      bytes.reset(new ByteMembers(pres));
    } else {
      cases.reset(new CaseMembers);
      for (int i = 0; i < (*pres)->count; ++i) cases->Added((*pres)->items[i]);
    }
    for (int j = 0; j < other->count; ++j) {
      const char *s = other->items[j];
      if (vlibc::ListIsGap(other, j)) continue;
      if (bytes ? bytes->Has(s) : cases->Has(s)) continue;
      if (Append(pres, s) < 0) return nullptr;
      if (bytes)
        bytes->Added(s);
      else
        cases->Added(s);
    }
    if (!fresh && VLIBCSzListSort(*plist, mode) < 0) return nullptr;
  } else {
    const int mode = first->mode;
    const int n1 = first->count;
    if (!fresh) first->mode = VLIBC_LIST_UNSORTED;
    // In place the first list's items stay where they are (appends go after
    // them), so they are read through *plist, which may move.
    auto item1 = [&](int i) { return fresh ? first->items[i] : (*plist)->items[i]; };
    int i = 0, j = 0;
    while (i < n1 || j < other->count) {
      if (j < other->count && vlibc::ListIsGap(other, j)) {
        ++j;
        continue;
      }
      if (i < n1 && fresh && vlibc::ListIsGap(first, i)) {
        ++i;
        continue;
      }
      int c;
      if (i >= n1)
        c = 1;
      else if (j >= other->count)
        c = -1;
      else if ((c = Compare(k1, item1(i), other->items[j])) == -2)
        return nullptr;  // the comparison has raised why
      if (c <= 0) {
        if (fresh && Append(pres, item1(i)) < 0) return nullptr;
        ++i;
        if (c == 0) ++j;
      } else {
        if (Append(pres, other->items[j]) < 0) return nullptr;
        ++j;
      }
    }
    if (VLIBCSzListSort(*pres, mode) < 0) return nullptr;
  }
  return fresh ? made.release() : *plist;
}

}  // namespace

extern "C" VLIBC_API VLIBCSzList *VLIBCSzListOr(VLIBCSzList **plist, const VLIBCSzList *other, int flags) {
  if (!plist || !*plist || !other) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  const SortKind k1 = vlibc::ListSortKind((*plist)->mode), k2 = vlibc::ListSortKind(other->mode);
  if (k1 != vlibc::kUnsorted && k2 != vlibc::kUnsorted && k1 != k2) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return nullptr;
  }
  const bool fresh = (flags & VLIBC_LIST_OR_NEW) != 0;
  try {
    // A list joined with itself in place would read from a block that the
    // appends free: work from a copy of it.
    OwnedList copy;
    if (!fresh && other == *plist) {
      copy.reset(VLIBCSzListAlloc(other->size));
      if (!copy) return nullptr;
      for (int i = 0; i < other->count; ++i)
        if (!vlibc::ListIsGap(other, i) && Append(copy.addr(), other->items[i]) < 0) return nullptr;
      copy->mode = other->mode;
      other = copy.get();
    }
    return OrLists(plist, other, fresh);
  } catch (...) {
    VLIBC_RAISE(VLIBC_ERR_NO_MEMORY);
    return nullptr;
  }
}
