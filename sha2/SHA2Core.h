// SHA-256, SHA-384 and SHA-512 (FIPS 180-4). Final leaves the count and
// the pending count as they were, and the last compressed block in the
// buffer as words, each word's bytes reversed: a later Update appends
// behind the pending bytes of that block, and a later Final pads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MerkleDamgard.h"

// Eight chaining words, big-endian; SHA-512's count is 128 bits.
using SHA256Data = MdState<MdSpec<uint32_t, 8, MdByteOrder::kBigEndian, MdAfterFinal::kLastBlockAsWords>>;
using SHA512Data = MdState<MdSpec<uint64_t, 8, MdByteOrder::kBigEndian, MdAfterFinal::kLastBlockAsWords>>;

void SHA256_Init(SHA256Data* ctx);
void SHA256_Update(SHA256Data* ctx, const void* bytes, size_t n);
void SHA256_Final(uint8_t out[32], SHA256Data* ctx);

void SHA384_Init(SHA512Data* ctx);
void SHA384_Final(uint8_t out[48], SHA512Data* ctx);
void SHA512_Init(SHA512Data* ctx);
void SHA512_Update(SHA512Data* ctx, const void* bytes, size_t n);  // SHA-384 too
void SHA512_Final(uint8_t out[64], SHA512Data* ctx);

// The SHA-256 compression paths, over `blocks` blocks of big-endian bytes,
// for tests and benchmarks.
void sha256_blocks_portable(uint32_t hash[8], const uint8_t* p, size_t blocks);
void sha256_blocks_shani(uint32_t hash[8], const uint8_t* p, size_t blocks);  // only where available
bool sha256_shani_available();

// The SHA-512 compression paths, likewise.
void sha512_blocks_portable(uint64_t hash[8], const uint8_t* p, size_t blocks);
void sha512_blocks_bmi(uint64_t hash[8], const uint8_t* p, size_t blocks);  // only where available
bool sha512_bmi_available();
void sha512_blocks_avx2(uint64_t hash[8], const uint8_t* p, size_t blocks);  // only where available
bool sha512_avx2_available();
void sha512_blocks_avx512(uint64_t hash[8], const uint8_t* p, size_t blocks);  // only where available
bool sha512_avx512_available();

struct SHA256Core {
  using State = SHA256Data;
  static constexpr size_t kBlockBytes = 64;
  static constexpr size_t kDigestBytes = 32;
  static void Init(State* s) { SHA256_Init(s); }
  static void Update(State* s, const uint8_t* p, size_t n) { SHA256_Update(s, p, n); }
  static void Final(State* s, uint8_t* out) { SHA256_Final(out, s); }
};

struct SHA384Core {
  using State = SHA512Data;
  static constexpr size_t kBlockBytes = 128;
  static constexpr size_t kDigestBytes = 48;
  static void Init(State* s) { SHA384_Init(s); }
  static void Update(State* s, const uint8_t* p, size_t n) { SHA512_Update(s, p, n); }
  static void Final(State* s, uint8_t* out) { SHA384_Final(out, s); }
};

struct SHA512Core {
  using State = SHA512Data;
  static constexpr size_t kBlockBytes = 128;
  static constexpr size_t kDigestBytes = 64;
  static void Init(State* s) { SHA512_Init(s); }
  static void Update(State* s, const uint8_t* p, size_t n) { SHA512_Update(s, p, n); }
  static void Final(State* s, uint8_t* out) { SHA512_Final(out, s); }
};
