#define KEST_UNIT "signed_probe"  // log unit: starts every log line of this file
// Drives the signed-patch operations one at a time, for the benchmarks:
//   signed_probe copy SRC DST      copy-and-hash SRC into the new folder DST
//   signed_probe check DIR         the recovery check of DIR (as -a does)
//   signed_probe hash DIR NAME...  hash files in place, print the manifest lines
#include "updt_signed.h"

#include <kestcore/unique_fd.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "copy") == 0) {
    if (mkdir(argv[3], 0700) != 0) return 2;
    vlibc::UniqueFd src(open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    vlibc::UniqueFd dst(open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UpdtPatchCopy copy;
    std::string why;
    if (!src || !dst || !UPDTPatchCopyHash(src.get(), dst.get(), &copy, &why)) {
      std::fprintf(stderr, "copy: %s\n", why.c_str());
      return 1;
    }
    std::printf("%zu entries\n", copy.entries.size());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return UPDTSignedRecoveryCheck(argv[2]) == 0 ? 0 : 1;
  if (argc >= 4 && std::strcmp(argv[1], "hash") == 0) {
    vlibc::UniqueFd dir(open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 3; i < argc; ++i) {
      UpdtManifestEntry e;
      if (!dir || !UPDTPatchFileHash(dir.get(), argv[i], &e)) return 1;
      std::fputs(UPDTManifestLine(e).c_str(), stdout);
    }
    return 0;
  }
  std::fputs("usage: signed_probe copy SRC DST | check DIR | hash DIR NAME...\n", stderr);
  return 2;
}
