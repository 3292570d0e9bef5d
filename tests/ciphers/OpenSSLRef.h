// OpenSSL as the independent reference for the cipher tests.
#pragma once

#include <openssl/blowfish.h>
#include <openssl/evp.h>

#include <string>

#include "TestHost.h"

namespace vttest {

inline const EVP_CIPHER* AesCipher(size_t keyBytes, bool cbc) {
  switch (keyBytes) {
    case 16:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    // Any length other than 16 or 24 lands here, and AES-256 reads 32 bytes from the key pointer,
    // so callers must pass a key of that size.
    default:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  }
}

// AES over whole blocks, no padding; iv ignored for ECB.
inline std::string EvpAes(bool encrypt, bool cbc, const std::string& key, const std::string& iv,
                          const std::string& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, AesCipher(key.size(), cbc), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                    cbc ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr, encrypt ? 1 : 0);
  // With padding off, the final call adds no block, and the data length must be a multiple of 16.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The extra 32 bytes give EVP room beyond the data length and keep out[0] usable for empty data;
  // the resize below trims the string to the bytes written.
  std::string out(data.size() + 32, '\0');
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Blowfish through the low-level functions (keys of 1 to 72 bytes).
struct BfRef {
  // Filled once by the constructor and only read afterwards, so one object can serve any number of
  // Ecb and Cbc calls.
  BF_KEY key;
  explicit BfRef(const std::string& k) {
    BF_set_key(&key, static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(k.data()));
  }
  std::string Ecb(bool encrypt, const std::string& data) const {
    std::string out(data.size(), '\0');
    // Only whole blocks are processed: for 20 bytes the first 16 are transformed and the last 4 of
    // the result stay zero.
    for (size_t i = 0; i + 8 <= data.size(); i += 8)
      BF_ecb_encrypt(reinterpret_cast<const unsigned char*>(data.data()) + i, reinterpret_cast<unsigned char*>(&out[i]),
                     &key, encrypt ? BF_ENCRYPT : BF_DECRYPT);
    return out;
  }
  // The iv is taken by value because BF_cbc_encrypt writes the next chaining block into it, so
  // each call starts from the iv it is given. It must hold 8 bytes, and data must be whole blocks,
  // since the output buffer is exactly as long as the input.
  std::string Cbc(bool encrypt, std::string iv, const std::string& data) const {
    std::string out(data.size(), '\0');
    BF_cbc_encrypt(reinterpret_cast<const unsigned char*>(data.data()), reinterpret_cast<unsigned char*>(&out[0]),
                   static_cast<long>(data.size()), &key, reinterpret_cast<unsigned char*>(&iv[0]),
                   encrypt ? BF_ENCRYPT : BF_DECRYPT);
    return out;
  }
};

}  // namespace vttest
