// Opens the root-locale collator once per process and hands the same one to every caller; it is
// never closed.
#define KEST_UNIT "unicode_open_collator"
#include "str_internal.h"
#include "unicode_icu.h"
#include "vlibc_internal.h"

#include <atomic>

namespace {
std::atomic<UCollator *> g_collator{nullptr};
}

extern "C" VLIBC_API struct UCollator *VLIBCUnicodeOpenCollator(void) {
  UCollator *c = g_collator.load(std::memory_order_acquire);
  if (c) return c;
  // A failure to load ICU raises VLIBC_ERR_OPEN here, the same error raised when the collator
  // itself cannot be opened.
  const vlibc::IcuApi *icu = vlibc::Icu(VLIBC_HERE, VLIBC_ERR_OPEN);
  if (!icu) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  c = icu->colOpen("", &err);
  if (U_FAILURE(err) || !c) {
    VLIBC_RAISE(VLIBC_ERR_OPEN);
    return nullptr;
  }
  UCollator *expected = nullptr;
  if (!g_collator.compare_exchange_strong(expected, c, std::memory_order_acq_rel)) {
    icu->colClose(c);  // another thread was first; keep its collator
    return expected;
  }
  return c;
}
