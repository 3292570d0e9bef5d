/*
 * Runs OpenSSL's low-level contexts in two ways: bare compression of whole blocks from the
 * standard initial value, with no padding or length, and full init, update, final runs whose
 * length counter is preset. Both return raw bytes, not hex. The macro has to precede the OpenSSL
 * headers, which read it when they declare the deprecated functions.
 */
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
  // Copies the words as they lie in memory, so on a little-endian machine each SHA word comes out
  // byte-reversed compared with the printed digest.
  return std::string(reinterpret_cast<const char*>(words), n * sizeof(T));
}

}  // namespace

std::string Sha1Blocks(const std::string& data) {
  SHA_CTX c;
  SHA1_Init(&c);
  // A partial last block is dropped: 130 bytes give two compressions, and fewer than 64 return the
  // initial value.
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

// The digest of m by OpenSSL's low-level functions, with the bit count
// starting at (high, low) instead of 0.
template <size_t N, class Ctx, class Word>
std::string DigestFrom(int (*init)(Ctx*), int (*update)(Ctx*, const void*, size_t), int (*final)(unsigned char*, Ctx*),
                       Word low, Word high, const std::string& m) {
  Ctx c;
  init(&c);
  // Must follow init, which zeroes the count. With 32-bit words, low = 0xFFFFFFF8 and a one-byte
  // message wrap Nl to 0 and carry into Nh.
  c.Nl = low, c.Nh = high;
  update(&c, m.data(), m.size());
  unsigned char out[N];
  final(out, &c);
  return Bytes(out, N);
}

std::string Sha1From(uint32_t low, uint32_t high, const std::string& m) {
  return DigestFrom<20>(SHA1_Init, SHA1_Update, SHA1_Final, low, high, m);
}

std::string Md5From(uint32_t low, uint32_t high, const std::string& m) {
  return DigestFrom<16>(MD5_Init, MD5_Update, MD5_Final, low, high, m);
}

std::string Sha256From(uint32_t low, uint32_t high, const std::string& m) {
  return DigestFrom<32>(SHA256_Init, SHA256_Update, SHA256_Final, low, high, m);
}

std::string Sha512From(uint64_t low, uint64_t high, const std::string& m) {
  return DigestFrom<64>(SHA512_Init, SHA512_Update, SHA512_Final, low, high, m);
}

std::string Ripemd160From(uint32_t low, uint32_t high, const std::string& m) {
  return DigestFrom<20>(RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final, low, high, m);
}

}  // namespace coreref
