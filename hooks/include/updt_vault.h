/* The key vault on the boot partition and its re-keying.
 *
 * Sone.9 holds 496 bytes of secret material sealed in a secret box
 * (XSalsa20-Poly1305: 16-byte tag, then the 496 enciphered bytes) with a
 * 32-byte key bound to the machine and a 24-byte nonce derived from the
 * factory serial. The legacy key covers the serial, the internal network
 * interfaces' MAC addresses and the text of /proc/cpuinfo (without its
 * frequency lines); the current key covers the serial, the MAC addresses and
 * the processor's signature and brand string. Keys, nonce and plaintext live
 * only in guarded memory and are wiped after use. */
#ifndef UPDT_VAULT_H
#define UPDT_VAULT_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VAULT_FILE "/tmp/bootmnt/Sone.9"
#define VAULT_DIR "/tmp/bootmnt"
#define VAULT_SIZE 512
#define VAULT_PLAIN_SIZE 496
#define VAULT_KEY_SIZE 32
#define VAULT_NONCE_SIZE 24
#define VAULT_MOUNT_ATTEMPTS 5
#define VAULT_NETIF_NUM_FILE "/proc/sys/kernel/kest_internal_netif_num"
#define VAULT_MAC_FILE "/proc/sys/kernel/kest_mac_addresses"
#define VAULT_CPUINFO_FILE "/proc/cpuinfo"

/* Re-keys the vault from the legacy to the current key, then removes the
 * PKI library copies of the packages. 0 = re-keyed, or already current;
 * -1 = failure (the vault is left as it was). */
int UpdateKestPKIVaultKey(void);

/* Mounts the boot partition (boot lock held), up to 5 attempts. */
bool VaultOpen(void);
/* Unmounts it and gives the lock back, up to 5 attempts. */
bool VaultClose(void);
/* true when the vault opens with the current key. */
bool VaultIsCurrent(void);
/* Opens the vault with the legacy key into plain; size must be 496. */
bool VaultLoad(unsigned char *plain, size_t size);
/* Seals plain (496 bytes) with the current key and replaces the vault: the
 * new seal goes to a temporary file beside it, is synced and renamed over
 * the vault, and the directory is synced, so that the boot partition always
 * holds a complete vault. */
bool VaultFlush(const unsigned char *plain, size_t size);
/* The current key (32 bytes) and the legacy key (32 bytes). */
bool VaultKeyCurrent(unsigned char *key);
bool VaultKeyLegacy(unsigned char *key);
/* The nonce (24 bytes). */
bool VaultNonce(unsigned char *nonce);

/* Machine digests: unkeyed BLAKE2b of len bytes (16 to 64; others refused). */
bool MachineSerialDigest(unsigned char *out, size_t len);
bool MachineNetDigest(unsigned char *out, size_t len);
bool MachineCpuDigest(unsigned char *out, size_t len);
/* Legacy processor digest over the lines of a cpuinfo text at path, without
 * its "cpu MHz" and "bogomips" lines. */
bool MachineCpuinfoDigest(const char *path, unsigned char *out, size_t len);

#ifdef __cplusplus
}
#endif

#endif
