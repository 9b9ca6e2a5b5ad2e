// Many-key readers: input = separator byte, wanted-key count, then content.
#include <kestcore.h>

#include "fuzz_kv_common.h"

#include <cstring>
#include <string>

// Byte 0 is the separator, byte 1 modulo 4 gives the number of keys to ask for (0 to 3), and the
// rest becomes the file's content.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size < 2) return 0;
  // The separator set pairs the fuzzed byte with '='; a NUL byte is replaced with ':' because it
  // would leave the set empty.
  char seps[3] = {static_cast<char>(data[0]), '=', '\0'};
  if (seps[0] == '\0') seps[0] = ':';
  int wanted_count = data[1] % 4;
  fuzzkv::WriteScratch(data + 2, size - 2);
  const char *path = fuzzkv::ScratchPath().c_str();

  VLIBCSzHash *pairs = VLIBCSzHashAlloc(512);
  int n = VLIBCFileGetPair(path, &pairs);
  // The return value must equal the number of pairs stored.
  if (n < 0 || n != pairs->count) __builtin_trap();
  // Empty slots have a null key and are skipped.
  for (int i = 0; i < pairs->slots; i++) {
    const char *k = pairs->slot[i].key;
    if (k == nullptr) continue;
    // Keys of pairs are trimmed and never empty.
    if (*k == '\0' || VLIBCSzHashGetValue(pairs, k) == nullptr) __builtin_trap();
  }

  VLIBCSzHash *all = VLIBCSzHashAlloc(512);
  int m = VLIBCFileGetKeys(path, nullptr, &all, seps);
  if (m < 0 || m != all->count) __builtin_trap();

  // Wanted keys taken from what the full read found: each must come back.
  VLIBCSzList *wanted = VLIBCSzListAlloc(512);
  // The wanted keys are the first found in slot order, so every one of them is known to be in the
  // file.
  for (int i = 0; i < all->slots && wanted->count < wanted_count; i++)
    if (all->slot[i].key != nullptr) VLIBCSzListPush(&wanted, all->slot[i].key);
  VLIBCSzHash *some = VLIBCSzHashAlloc(512);
  int s = VLIBCFileGetKeys(path, wanted, &some, seps);
  // When keys are asked for, exactly those keys must be found; with none asked for, only the count
  // has to match.
  if (s < 0 || s != some->count || (wanted->count > 0 && s != wanted->count)) __builtin_trap();
  for (int i = 0; i < wanted->count; i++)
    if (VLIBCSzHashGetValue(some, VLIBCSzListGet(wanted, i)) == nullptr) __builtin_trap();

  VLIBCSzListFree(wanted);
  VLIBCSzHashFree(some);
  VLIBCSzHashFree(all);
  VLIBCSzHashFree(pairs);
  return 0;
}
