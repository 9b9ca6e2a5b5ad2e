#define KEST_UNIT "unicode_icu"
// Loads ICU with dlopen on first need and keeps it for the life of the process.
#include "unicode_icu.h"

#include "vlibc_internal.h"

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace vlibc {

namespace {

#define VLIBC_ICU_STR(name) #name
// The entry point's versioned name, as ICU's headers rename it.
#define VLIBC_ICU_NAME(name) VLIBC_ICU_STR(name)

constexpr const char kUcLib[] = "libicuuc.so." U_ICU_VERSION_SHORT;
constexpr const char kI18nLib[] = "libicui18n.so." U_ICU_VERSION_SHORT;

std::atomic<const IcuApi *> g_icu{nullptr};
std::mutex g_load;
IcuApi g_table;
bool g_logged = false;

template <typename Fn>
bool Resolve(void *lib, const char *name, Fn &slot) {
  slot = reinterpret_cast<Fn>(dlsym(lib, name));
  return slot != nullptr;
}

// Fills g_table; the reason of a failure in why.
bool Load(const char *&why) {
  // The handles are kept: the table points into both libraries until exit.
  void *uc = dlopen(kUcLib, RTLD_NOW | RTLD_LOCAL);
  void *i18n = uc != nullptr ? dlopen(kI18nLib, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (uc == nullptr || i18n == nullptr) {
    why = dlerror();
    if (uc != nullptr) dlclose(uc);
    return false;
  }
  IcuApi t{};
  bool ok = Resolve(uc, VLIBC_ICU_NAME(u_strFromUTF8), t.strFromUTF8) &&
            Resolve(uc, VLIBC_ICU_NAME(u_strToUTF8), t.strToUTF8) &&
            Resolve(uc, VLIBC_ICU_NAME(u_strToUpper), t.strToUpper) &&
            Resolve(i18n, VLIBC_ICU_NAME(ucol_open), t.colOpen) &&
            Resolve(i18n, VLIBC_ICU_NAME(ucol_close), t.colClose) &&
            Resolve(i18n, VLIBC_ICU_NAME(ucol_strcoll), t.colStrcoll) &&
            Resolve(i18n, VLIBC_ICU_NAME(ucol_getSortKey), t.colGetSortKey);
  if (!ok) {
    why = dlerror();
    dlclose(i18n);
    dlclose(uc);
    return false;
  }
  g_table = t;
  return true;
}

}  // namespace

const IcuApi *Icu(RaiseSite site, unsigned int code) {
  if (const IcuApi *t = g_icu.load(std::memory_order_acquire)) return t;
  std::lock_guard<std::mutex> hold(g_load);
  if (const IcuApi *t = g_icu.load(std::memory_order_relaxed)) return t;
  const char *why = nullptr;
  if (!Load(why)) {
    if (!g_logged) {
      g_logged = true;
      VLIBC_LOG(LOG_ERR, "cannot load %s and %s: %s", kUcLib, kI18nLib, why != nullptr ? why : "unknown");
    }
    site.Raise(code);
    return nullptr;
  }
  g_icu.store(&g_table, std::memory_order_release);
  return &g_table;
}

}  // namespace vlibc
