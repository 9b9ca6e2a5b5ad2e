#define KEST_UNIT "updater_hook_pre_lib"
// The key vault on the boot partition: open, test, load, seal, and the
// re-keying hook.
#include "updt_log.h"
#include "updt_vault.h"
#include "updt_vault_internal.h"

#include "kest_boot.h"
#include <kestcore/atomic_file.hpp>
#include <kestcore/unique_fd.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using vault::SecureBuf;
using vlibc::UniqueFd;

namespace {

static_assert(VAULT_SIZE == VAULT_PLAIN_SIZE + crypto_secretbox_MACBYTES, "vault layout");
static_assert(VAULT_KEY_SIZE == crypto_secretbox_KEYBYTES, "vault key");
static_assert(VAULT_NONCE_SIZE == crypto_secretbox_NONCEBYTES, "vault nonce");

const char *const kPackageLibraries[] = {
    "/var/packages/Contora/target/lib/libkestpki.so",
    "/var/packages/Contora/target/lib/libkestpki.so.6",
    "/var/packages/Vmcraft/target/lib/libkestpki.so",
    "/var/packages/Vmcraft/target/lib/libkestpki.so.6",
    "/var/packages/Postique-Server/target/lib/libkestpki.so",
    "/var/packages/Postique-Server/target/lib/libkestpki.so.6",
    "/var/packages/Swiftlane/target/lib/libkestpki.so",
    "/var/packages/Swiftlane/target/lib/libkestpki.so.6",
};

// Reads up to size bytes; the count read, short only at end of file or on error.
size_t ReadFull(int fd, unsigned char *buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Fills key by get_key and nonce with the vault's nonce; false after logging
// key_failed or the nonce's failure.
bool KeyAndNonce(bool (*get_key)(unsigned char *), const char *key_failed, unsigned char *key, unsigned char *nonce) {
  if (!get_key(key)) {
    syslog(LOG_ERR, "%s", key_failed);
    return false;
  }
  if (!VaultNonce(nonce)) {
    syslog(LOG_ERR, "fail to get nonce");
    return false;
  }
  return true;
}

// Closes fd, reporting the failure of the close itself.
bool CloseChecked(UniqueFd &fd) {
  return close(fd.release()) == 0;
}

}  // namespace

extern "C" bool VaultOpen(void) {
  // A failed attempt has already given the boot lock back.
  for (int i = 0; i < VAULT_MOUNT_ATTEMPTS; ++i)
    if (KESTBoot2Mount() == 0) return true;
  return false;
}

extern "C" bool VaultClose(void) {
  for (int i = 0; i < VAULT_MOUNT_ATTEMPTS; ++i)
    if (KESTBoot2Unmount() == 0) return true;
  return false;
}

extern "C" bool VaultIsCurrent(void) {
  SecureBuf key(VAULT_KEY_SIZE), nonce(VAULT_NONCE_SIZE), plain(VAULT_PLAIN_SIZE);
  if (!key || !nonce || !plain) return false;
  if (!KeyAndNonce(VaultKeyCurrent, "fail to get legacy key", key.get(), nonce.get())) return false;
  UniqueFd fd(open(VAULT_FILE, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != VAULT_SIZE) return false;
  unsigned char box[VAULT_SIZE];
  if (ReadFull(fd.get(), box, sizeof(box)) != sizeof(box)) {
    syslog(LOG_CRIT, "unable to read the Vault");
    return false;
  }
  bool current = crypto_secretbox_open_easy(plain.get(), box, sizeof(box), nonce.get(), key.get()) == 0;
  if (!CloseChecked(fd)) syslog(LOG_CRIT, "unable to load the Vault (close), %s", std::strerror(errno));
  return current;
}

extern "C" bool VaultLoad(unsigned char *plain, size_t size) {
  if (!plain || size != VAULT_PLAIN_SIZE) return false;
  SecureBuf key(VAULT_KEY_SIZE), nonce(VAULT_NONCE_SIZE);
  if (!key || !nonce) return false;
  if (!KeyAndNonce(VaultKeyLegacy, "fail to get legacy key", key.get(), nonce.get())) return false;
  UniqueFd fd(open(VAULT_FILE, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    syslog(LOG_CRIT, "unable to load the Vault (open), %s", std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
    return false;
  }
  if (st.st_size != VAULT_SIZE) {
    syslog(LOG_CRIT, "invalid Vault: st_size");
    return false;
  }
  unsigned char box[VAULT_SIZE];
  if (ReadFull(fd.get(), box, sizeof(box)) != sizeof(box)) {
    syslog(LOG_CRIT, "unable to read the Vault");
    return false;
  }
  bool ok = crypto_secretbox_open_easy(plain, box, sizeof(box), nonce.get(), key.get()) == 0;
  if (!ok) syslog(LOG_ERR, "fail to decrypt vault");
  if (!CloseChecked(fd)) syslog(LOG_CRIT, "unable to load the Vault (close), %s", std::strerror(errno));
  return ok;
}

extern "C" bool VaultFlush(const unsigned char *plain, size_t size) {
  if (!plain || size != VAULT_PLAIN_SIZE) return false;
  unsigned char box[VAULT_SIZE];
  {
    SecureBuf key(VAULT_KEY_SIZE), nonce(VAULT_NONCE_SIZE);
    if (!key || !nonce) return false;
    if (!KeyAndNonce(VaultKeyCurrent, "fail to get key", key.get(), nonce.get())) return false;
    if (crypto_secretbox_easy(box, plain, size, nonce.get(), key.get()) != 0) {
      syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
      return false;
    }
  }
  // The old seal stays in place until the new one is complete on disk.
  vlibc::AtomicFile tmp;
  if (!tmp.Open(VAULT_FILE, 0400) || fchmod(fileno(tmp.out()), 0400) != 0) {
    syslog(LOG_CRIT, "unable to flush the Vault (open), %s", std::strerror(errno));
    return false;
  }
  ssize_t n;
  do {
    n = write(fileno(tmp.out()), box, sizeof(box));
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof(box))) {
    if (n >= 0) errno = ENOSPC;
    syslog(LOG_CRIT, "unable to flush the Vault (write), %s", std::strerror(errno));
    return false;
  }
  if (!tmp.Finish(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0)) {
    syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", std::strerror(errno));
    return false;
  }
  if (!tmp.Replace()) {
    syslog(LOG_CRIT, "unable to flush the Vault (rename), %s", std::strerror(errno));
    return false;
  }
  // The new seal is the vault now (the package libraries must follow it), so
  // a failing directory sync is reported here but does not undo the flush.
  UniqueFd dir(open(VAULT_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || fsync(dir.get()) != 0)
    syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", std::strerror(errno));
  return true;
}

extern "C" int UpdateKestPKIVaultKey(void) {
  try {
    if (sodium_init() < 0) return -1;
    if (!VaultOpen()) {
      // Nothing is mounted and the lock is already back: unmounting here
      // could take the boot partition away from its rightful holder.
      UPDT_LOG("UpdateKestPKIVaultKey fail (open)");
      return -1;
    }
    int result = 0;
    if (VaultIsCurrent()) {
      UPDT_LOG("new vault, skip update");
    } else {
      SecureBuf plain(VAULT_PLAIN_SIZE);
      if (!plain || !VaultLoad(plain.get(), VAULT_PLAIN_SIZE)) {
        UPDT_LOG("UpdateKestPKIVaultKey fail (load)");
        result = -1;
      } else if (!VaultFlush(plain.get(), VAULT_PLAIN_SIZE)) {
        UPDT_LOG("UpdateKestPKIVaultKey fail (flush)");
        result = -1;
      } else {
        for (const char *lib : kPackageLibraries)
          if (unlink(lib) != 0 && errno != ENOENT) UPDT_LOG("fail to remove %s, %m", lib);
      }
    }
    if (!VaultClose()) UPDT_LOG("UpdateKestPKIVaultKey fail (close)");
    return result;
  } catch (...) {
    return -1;
  }
}
