// Shared by the digest tests: a fixture with the four digest deliverables
// loaded, the ways to make each kind of digest object, a feeder that hands
// a message over in random pieces through both Update forms (with nil,
// empty and zero-length calls mixed in), and reference digests from
// OpenSSL and libtomcrypt.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <tomcrypt.h>

#include <functional>
#include <string>

#include "TestHost.h"

namespace vttest {

constexpr const char* kUpdateString = "Update(data as String)";
constexpr const char* kUpdateBlock = "Update(data as MemoryBlock,start as Integer,length as Integer)";
constexpr const char* kFinal = "Final() as String";
constexpr const char* kFinalAsHex = "FinalAsHex() as String";

class DigestTest : public HostTest {
 public:
  vthost::Host& hostRef() { return *host; }

 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"VTEncryptionInterfaces", "VTSHA", "VTMD5", "VTRIPEMD", "VTSha2"});
  }

  // A digest object: plain classes by the host alone, RIPEMD and SHA3 with
  // a width, the HMAC classes with a key (HMAC_SHA3 with both).
  Object Plain(const char* cls) { return host->newInstance(cls); }
  Object Width(const char* cls, int64_t bits) { return host->create(cls, "Constructor(bits as Integer)", bits); }
  Object Keyed(const char* cls, const std::string& key) {
    return host->create(cls, "Constructor(key as String)", Str(key));
  }
  Object KeyedSHA3(int64_t bits, const std::string& key) {
    return host->create("HMAC_SHA3", "Constructor(bits as Integer,key as String)", bits, Str(key));
  }

  std::string Final(const Object& o) { return o.call<String>(kFinal).bytes(); }
  std::string HexFinal(const Object& o) { return ToHex(Final(o)); }

  // Hands `message` to `o` in random pieces, each through the String form
  // or from the middle of a larger MemoryBlock, with calls that must change
  // nothing in between.
  void Feed(const Object& o, const std::string& message, std::mt19937_64& rng) {
    size_t pos = 0;
    while (pos < message.size()) {
      size_t n = std::min<size_t>(message.size() - pos, rng() % 3 == 0 ? rng() % 4 : rng() % 300);
      std::string piece = message.substr(pos, n);
      pos += n;
      switch (rng() % 4) {
        case 0:
          o.call(kUpdateString, Str(piece));
          break;
        case 1: {
          std::string before = RandomBytes(rng, rng() % 9), after = RandomBytes(rng, rng() % 9);
          Object block = host->memoryBlock(before + piece + after);
          o.call(kUpdateBlock, block, static_cast<int64_t>(before.size()), static_cast<int64_t>(n));
          break;
        }
        case 2:
          o.call(kUpdateString, String());
          o.call(kUpdateString, Str(piece));
          o.call(kUpdateString, Str(""));
          break;
        default: {
          Object block = host->memoryBlock(piece);
          o.call(kUpdateBlock, Object(), int64_t{0}, static_cast<int64_t>(n));
          o.call(kUpdateBlock, block, int64_t{0}, int64_t{0});
          o.call(kUpdateBlock, block, int64_t{0}, static_cast<int64_t>(n));
          break;
        }
      }
    }
  }
};

inline std::string Evp(const EVP_MD* md, const std::string& m) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(m.data(), m.size(), out, &n, md, nullptr), 1);
  return std::string(reinterpret_cast<char*>(out), n);
}

inline std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& m) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(m.data()), m.size(), out,
       &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// RIPEMD of any width from libtomcrypt.
inline std::string Tomcrypt(int bits, const std::string& m) {
  const ltc_hash_descriptor* d = bits == 128   ? &rmd128_desc
                                 : bits == 160 ? &rmd160_desc
                                 : bits == 256 ? &rmd256_desc
                                               : &rmd320_desc;
  hash_state s;
  unsigned char out[64];
  d->init(&s);
  d->process(&s, reinterpret_cast<const unsigned char*>(m.data()), static_cast<unsigned long>(m.size()));
  d->done(&s, out);
  return std::string(reinterpret_cast<char*>(out), d->hashsize);
}

inline const EVP_MD* Sha3Md(int bits) {
  return bits == 224 ? EVP_sha3_224() : bits == 256 ? EVP_sha3_256() : bits == 384 ? EVP_sha3_384() : EVP_sha3_512();
}

// The keyed SHA-3 of HMAC_SHA3, modelled on OpenSSL's SHA-3: the key block
// is the digest length L, a longer key is hashed first.
inline std::string KeyedSha3Model(int bits, std::string key, const std::string& m) {
  const size_t L = static_cast<size_t>(bits / 8);
  if (key.size() > L) key = Evp(Sha3Md(bits), key);
  key.resize(L, '\0');
  std::string inner = key, outer = key;
  for (char& c : inner) c ^= 0x36;
  for (char& c : outer) c ^= 0x5C;
  return Evp(Sha3Md(bits), outer + Evp(Sha3Md(bits), inner + m));
}

}  // namespace vttest
