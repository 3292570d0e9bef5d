// The cores on their own: the processor-specific paths, where this processor
// has them, the portable code and the dispatch against OpenSSL and each
// other, and the length carries past 32 and 64 bits against OpenSSL contexts
// preset to the same counts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "CoreReference.h"
#include "MD5.h"
#include "RIPEMDCore.h"
#include "SHA.h"
#include "SHA2Core.h"
#include "SHA3Core.h"
#include "VectorPaths.h"

namespace {

std::string Random(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
template <class T, size_t N>
std::string Bytes(const T (&words)[N]) {
  return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

TEST(DigestCores, BothPathsMatchOpenSSL) {
  std::mt19937_64 rng(3);
  const bool shaInstructions = vttest::HasVectorPath(sha1_shani_available() && sha256_shani_available(), "SHA");
  for (size_t blocks : {1u, 2u, 7u, 64u}) {
    SCOPED_TRACE(blocks);
    const std::string data = Random(rng, 64 * blocks);
    const uint32_t sha1Start[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint32_t sha256Start[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint32_t a[5], c[8];
    std::memcpy(a, sha1Start, sizeof a);
    sha1_block_portable(a, U(data), blocks);
    EXPECT_EQ(Bytes(a), coreref::Sha1Blocks(data));
    std::memcpy(c, sha256Start, sizeof c);
    sha256_blocks_portable(c, U(data), blocks);
    EXPECT_EQ(Bytes(c), coreref::Sha256Blocks(data));
    std::memcpy(a, sha1Start, sizeof a);
    sha1_block(a, U(data), blocks);  // the path this processor takes
    EXPECT_EQ(Bytes(a), coreref::Sha1Blocks(data));
    if (!shaInstructions) continue;
    std::memcpy(a, sha1Start, sizeof a);
    sha1_block_shani(a, U(data), blocks);
    EXPECT_EQ(Bytes(a), coreref::Sha1Blocks(data));
    std::memcpy(c, sha256Start, sizeof c);
    sha256_blocks_shani(c, U(data), blocks);
    EXPECT_EQ(Bytes(c), coreref::Sha256Blocks(data));
  }
}

// Every SHA-512 path against OpenSSL, over block counts that leave the
// vector paths a lone last block or none, and every Keccak-f[1600] path
// against the portable one. Paths this processor lacks are left out.
TEST(DigestCores, Sha512AndKeccakPaths) {
  std::mt19937_64 rng(8);
  const std::string data = Random(rng, 128 * 9);
  const uint64_t start[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                             0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  const struct {
    const char* name;
    bool available;
    void (*blocks)(uint64_t*, const uint8_t*, size_t);
  } sha512Paths[] = {
      {"portable", true, sha512_blocks_portable},
      {"bmi", vttest::HasVectorPath(sha512_bmi_available(), "BMI2"), sha512_blocks_bmi},
      {"avx2", vttest::HasVectorPath(sha512_avx2_available(), "AVX2"), sha512_blocks_avx2},
      {"avx512", vttest::HasVectorPath(sha512_avx512_available(), "AVX-512"), sha512_blocks_avx512},
  };
  for (const auto& path : sha512Paths) {
    if (!path.available) continue;
    for (size_t blocks : {1u, 2u, 3u, 4u, 9u}) {
      SCOPED_TRACE(std::string(path.name) + " over " + std::to_string(blocks) + " blocks");
      uint64_t a[8];
      std::memcpy(a, start, sizeof a);
      path.blocks(a, U(data), blocks);
      EXPECT_EQ(Bytes(a), coreref::Sha512Blocks(data.substr(0, 128 * blocks)));
    }
  }

  const struct {
    const char* name;
    bool available;
    void (*permute)(uint64_t*);
  } keccakPaths[] = {
      {"bmi", vttest::HasVectorPath(KeccakBmiAvailable(), "BMI2"), KeccakF1600Bmi},
      {"planes", KeccakBmiAvailable(), KeccakF1600Planes},
      {"dispatch", true, KeccakF1600},
  };
  uint64_t lanes[25];
  for (uint64_t& l : lanes) l = rng();
  uint64_t expected[25];
  std::memcpy(expected, lanes, sizeof lanes);
  // Three permutations in a row, each on the output of the one before.
  for (int i = 0; i < 3; ++i) KeccakF1600Portable(expected);
  for (const auto& path : keccakPaths) {
    if (!path.available) continue;
    SCOPED_TRACE(path.name);
    uint64_t copy[25];
    std::memcpy(copy, lanes, sizeof lanes);
    for (int i = 0; i < 3; ++i) path.permute(copy);
    EXPECT_EQ(0, std::memcmp(expected, copy, sizeof copy));
  }
}

// Bit counts that carry from the low into the high word while absorbing.
TEST(DigestCores, LengthCarries) {
  std::mt19937_64 rng(6);
  const std::string m = Random(rng, 1000);
  uint8_t out[64];

  // The count is in bytes: 5:0xFFFFFF00 bits are a whole number of blocks.
  const uint64_t bytes1 = ((uint64_t{5} << 32) | 0xFFFFFF00) / 8;
  SHAstate_st s;
  SHA1_Init(&s);
  s.count[0] = bytes1;
  SHA1_Update(&s, m.data(), m.size());
  SHA1_Final(out, &s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 20), coreref::Sha1From(0xFFFFFF00, 5, m));

  MD5state_st md;
  MD5_Init(&md);
  md.count[0] = bytes1;
  MD5_Update(&md, m.data(), m.size());
  MD5_Final(out, &md);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), coreref::Md5From(0xFFFFFF00, 5, m));

  // SHA-256 counts bytes: 2^33 - 64 of them (whole blocks), then 1000 more.
  const uint64_t bytes256 = (uint64_t{1} << 33) - 64;
  SHA256Data s2;
  SHA256_Init(&s2);
  s2.count[0] = bytes256;
  SHA256_Update(&s2, m.data(), m.size());
  SHA256_Final(out, &s2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 32),
            coreref::Sha256From(static_cast<uint32_t>(bytes256 * 8), static_cast<uint32_t>((bytes256 * 8) >> 32), m));

  // SHA-512's 128-bit count: 2^64 - 128 bytes (whole blocks), then 1000 more.
  SHA512Data s5;
  SHA512_Init(&s5);
  s5.count[0] = ~uint64_t{0} - 127;
  SHA512_Update(&s5, m.data(), m.size());
  EXPECT_EQ(s5.count[1], 1u);
  SHA512_Final(out, &s5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 64), coreref::Sha512From((~uint64_t{0} - 127) * 8, 7, m));

  // RIPEMD-160 finishing "abc" as the end of a message of 2^32 + 3 bytes.
  RIPEMDState r{};
  MDinit160(r.h);
  r.count[0] = uint64_t{1} << 32;
  MdUpdate(&r, reinterpret_cast<const uint8_t*>("abc"), 3, compress160);
  MdFinish(&r, compress160);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.h), 20), coreref::Ripemd160From(0, 8, "abc"));
}

}  // namespace
