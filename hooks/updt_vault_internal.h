// Guarded memory for the vault's secrets; shared by the vault's units.
#ifndef UPDT_VAULT_INTERNAL_H
#define UPDT_VAULT_INTERNAL_H

#include <sodium.h>

#include <cstddef>

namespace vault {

// A block of guarded memory (guard pages, locked, wiped when freed).
class SecureBuf {
 public:
  explicit SecureBuf(size_t size)
      : p_(sodium_init() >= 0 ? static_cast<unsigned char *>(sodium_malloc(size)) : nullptr), size_(size) {}
  SecureBuf(const SecureBuf &) = delete;
  SecureBuf &operator=(const SecureBuf &) = delete;
  ~SecureBuf() {
    if (p_) sodium_free(p_);
  }
  explicit operator bool() const { return p_ != nullptr; }
  unsigned char *get() const { return p_; }
  size_t size() const { return size_; }

 private:
  unsigned char *p_;
  size_t size_;
};

// Wipes a stack buffer when the scope ends.
class Wiper {
 public:
  Wiper(void *p, size_t n) : p_(p), n_(n) {}
  Wiper(const Wiper &) = delete;
  Wiper &operator=(const Wiper &) = delete;
  ~Wiper() { sodium_memzero(p_, n_); }

 private:
  void *p_;
  size_t n_;
};

inline bool DigestLengthOk(size_t len) {
  return len >= crypto_generichash_BYTES_MIN && len <= crypto_generichash_BYTES_MAX;
}

}  // namespace vault

#endif
