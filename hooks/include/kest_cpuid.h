/* The processor identification instruction, behind a seam: the appliance runs
 * the real CPUID; unit tests install a fake processor. */
#ifndef KEST_CPUID_H
#define KEST_CPUID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills regs with EAX, EBX, ECX, EDX of the given leaf (sub-leaf 0). A leaf
 * the processor does not have gives four zeros. */
typedef void (*KEST_CPUID_FN)(uint32_t leaf, uint32_t regs[4]);

/* Queries the processor in use. */
void KESTCpuId(uint32_t leaf, uint32_t regs[4]);

/* Installs fn as the processor (NULL puts the real instruction back) and
 * returns the one it replaces (NULL for the real instruction). */
KEST_CPUID_FN KESTCpuIdSet(KEST_CPUID_FN fn);

#ifdef __cplusplus
}
#endif

#endif
