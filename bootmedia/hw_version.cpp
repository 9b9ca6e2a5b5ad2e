#define KEST_UNIT "updater"
// Hardware model string of the appliance.
#include "kest_factory.h"

#include <kestcore.h>
#include <kestcore/unique_file.hpp>

#include <cstdio>
#include <cstring>

int KESTHWVersionGet(char *buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  // The "e" mode flag opens the file close-on-exec.
  vlibc::UniqueFile f(std::fopen(KEST_HW_VERSION_PATH, "re"));
  if (!f) return -1;
  // Zeroed first so the result stays terminated; the first line read is cut at any "-j".
  std::memset(buf, 0, static_cast<size_t>(size));
  if (VLIBCFgets(buf, size, f.get()) == nullptr) return -1;
  char *cut = std::strstr(buf, "-j");
  if (cut != nullptr) *cut = '\0';
  return 0;
}
