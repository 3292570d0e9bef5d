#define OPENSSL_SUPPRESS_DEPRECATED
#include "CoreReference.h"

#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>

namespace coreref {
namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

template <class T>
std::string Bytes(const T* words, size_t n) {
  return std::string(reinterpret_cast<const char*>(words), n * sizeof(T));
}

}  // namespace

std::string Sha1Blocks(const std::string& data) {
  SHA_CTX c;
  SHA1_Init(&c);
  for (size_t i = 0; i + 64 <= data.size(); i += 64) SHA1_Transform(&c, U(data) + i);
  const uint32_t h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
  return Bytes(h, 5);
}

std::string Sha256Blocks(const std::string& data) {
  SHA256_CTX c;
  SHA256_Init(&c);
  for (size_t i = 0; i + 64 <= data.size(); i += 64) SHA256_Transform(&c, U(data) + i);
  return Bytes(c.h, 8);
}

std::string Sha512Blocks(const std::string& data) {
  SHA512_CTX c;
  SHA512_Init(&c);
  for (size_t i = 0; i + 128 <= data.size(); i += 128) SHA512_Transform(&c, U(data) + i);
  return Bytes(c.h, 8);
}

std::string Sha1From(uint32_t low, uint32_t high, const std::string& m) {
  SHA_CTX c;
  SHA1_Init(&c);
  c.Nl = low, c.Nh = high;
  SHA1_Update(&c, m.data(), m.size());
  unsigned char out[20];
  SHA1_Final(out, &c);
  return Bytes(out, 20);
}

std::string Md5From(uint32_t low, uint32_t high, const std::string& m) {
  MD5_CTX c;
  MD5_Init(&c);
  c.Nl = low, c.Nh = high;
  MD5_Update(&c, m.data(), m.size());
  unsigned char out[16];
  MD5_Final(out, &c);
  return Bytes(out, 16);
}

std::string Sha256From(uint32_t low, uint32_t high, const std::string& m) {
  SHA256_CTX c;
  SHA256_Init(&c);
  c.Nl = low, c.Nh = high;
  SHA256_Update(&c, m.data(), m.size());
  unsigned char out[32];
  SHA256_Final(out, &c);
  return Bytes(out, 32);
}

std::string Sha512From(uint64_t low, uint64_t high, const std::string& m) {
  SHA512_CTX c;
  SHA512_Init(&c);
  c.Nl = low, c.Nh = high;
  SHA512_Update(&c, m.data(), m.size());
  unsigned char out[64];
  SHA512_Final(out, &c);
  return Bytes(out, 64);
}

std::string Ripemd160From(uint32_t low, uint32_t high, const std::string& m) {
  RIPEMD160_CTX c;
  RIPEMD160_Init(&c);
  c.Nl = low, c.Nh = high;
  RIPEMD160_Update(&c, m.data(), m.size());
  unsigned char out[20];
  RIPEMD160_Final(out, &c);
  return Bytes(out, 20);
}

}  // namespace coreref
