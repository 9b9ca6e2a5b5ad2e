#define KEST_UNIT "recovery_check"  // log unit: starts every log line of this file
// The recovery patch keeps the manifest and its signature: with a trust key
// installed, every file it holds must be one the manifest lists, equal in
// size and hash, and every file the recovery patch keeps must be there.
#include "updt_signed.h"

#include "small_file_read.h"
#include "updt_log.h"

#include <kestcore/unique_dir.hpp>
#include <kestcore/unique_fd.hpp>
#include <system_patch_file.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

int Refuse(const char *dir, const std::string &why) {
  UPDT_LOG("the recovery patch %s is refused: %s", dir, why.c_str());
  return -1;
}

}  // namespace

int UPDTSignedRecoveryCheck(const char *dir) {
  UpdtTrustKey key;
  std::string why;
  int loaded = UPDTTrustKeyLoad(UPDT_TRUST_KEY_FILE, &key, &why);
  if (loaded == 0) return 0;
  if (loaded < 0) return Refuse(dir, why);
  vlibc::UniqueFd dirFd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd) return Refuse(dir, std::string("cannot open it: ") + std::strerror(errno));
  std::string manifest, signature;
  struct stat st;
  if (!updt_signed::SmallFileRead(dirFd.get(), UPDT_MANIFEST_NAME, 16u << 20, &manifest, &st) ||
      !updt_signed::SmallFileRead(dirFd.get(), UPDT_MANIFEST_SIG_NAME, 4096, &signature, &st))
    return Refuse(dir, "its manifest or signature cannot be read");
  UpdtPatchFacts facts;
  if (!UPDTManifestSignatureCheck(key, manifest, signature, &facts, &why)) return Refuse(dir, why);
  std::vector<UpdtManifestEntry> listed;
  if (!UPDTManifestParse(manifest, &listed, &why)) return Refuse(dir, why);
  std::map<std::string, const UpdtManifestEntry *> top;
  for (const UpdtManifestEntry &e : listed)
    if (e.path.find('/') == std::string::npos) top[e.path] = &e;

  std::vector<std::string> names;
  {
    int fd = openat(dirFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    vlibc::UniqueDir d(fd >= 0 ? fdopendir(fd) : nullptr);
    if (!d) {
      if (fd >= 0) close(fd);
      return Refuse(dir, "cannot list it");
    }
    while (struct dirent *de = readdir(d.get())) {
      const char *n = de->d_name;
      if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0 || std::strcmp(n, "checksum.kest") == 0 ||
          std::strcmp(n, UPDT_MANIFEST_NAME) == 0 || std::strcmp(n, UPDT_MANIFEST_SIG_NAME) == 0)
        continue;
      names.emplace_back(n);
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    auto it = top.find(n);
    if (it == top.end() || it->second->type != 'f') return Refuse(dir, n + " is not in the manifest");
    UpdtManifestEntry got;
    if (!UPDTPatchFileHash(dirFd.get(), n.c_str(), &got))
      return Refuse(dir, n + " cannot be read as a regular file: " + std::strerror(errno));
    // cp sets the modes of the copy by the umask: size and hash are compared.
    if (got.size != it->second->size || std::memcmp(got.hash, it->second->hash, sizeof(got.hash)) != 0)
      return Refuse(dir, n + " differs from the manifest");
  }
  for (const auto &kv : top) {
    if (kv.second->type != 'f' || !SystemPatchFileKept(kv.first.c_str())) continue;
    if (!std::binary_search(names.begin(), names.end(), kv.first)) return Refuse(dir, kv.first + " is missing");
  }
  return 0;
}
