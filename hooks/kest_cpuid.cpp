#define KEST_UNIT "kest_cpuid"
#include "kest_cpuid.h"

#include <cpuid.h>
#include <cstring>

namespace {

void RealCpuId(uint32_t leaf, uint32_t regs[4]) {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid checks the highest leaf of the basic or extended range first.
  if (!__get_cpuid(leaf, &a, &b, &c, &d)) a = b = c = d = 0;
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

KEST_CPUID_FN g_cpuid = RealCpuId;

}  // namespace

extern "C" void KESTCpuId(uint32_t leaf, uint32_t regs[4]) { g_cpuid(leaf, regs); }

extern "C" KEST_CPUID_FN KESTCpuIdSet(KEST_CPUID_FN fn) {
  KEST_CPUID_FN old = g_cpuid;
  g_cpuid = fn ? fn : RealCpuId;
  return old == RealCpuId ? nullptr : old;
}
