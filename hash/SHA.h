// The SHA-0 (FIPS 180) and SHA-1 (FIPS 180-1) cores: one streaming state,
// two compression functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MerkleDamgard.h"

// Five chaining words, big-endian; Final leaves no bytes pending.
using SHASpec = MdSpec<uint32_t, 5, MdByteOrder::kBigEndian, MdAfterFinal::kEmptyBuffer>;
using SHAstate_st = MdState<SHASpec>;

void SHA_Init(SHAstate_st* c);
void SHA_Update(SHAstate_st* c, const void* bytes, size_t n);
void SHA_Final(uint8_t out[20], SHAstate_st* c);

void SHA1_Init(SHAstate_st* c);
void SHA1_Update(SHAstate_st* c, const void* bytes, size_t n);
void SHA1_Final(uint8_t out[20], SHAstate_st* c);

// Compress `blocks` consecutive 64-byte blocks into h.
void sha_block(uint32_t h[5], const uint8_t* p, size_t blocks);
void sha1_block(uint32_t h[5], const uint8_t* p, size_t blocks);  // the best path of this processor

// The two SHA-1 paths, for tests and benchmarks.
void sha1_block_portable(uint32_t h[5], const uint8_t* p, size_t blocks);
void sha1_block_shani(uint32_t h[5], const uint8_t* p, size_t blocks);  // only where sha1_shani_available()
bool sha1_shani_available();

// The cores in the shape the HMAC construction takes.
struct SHA1Core {
  using State = SHAstate_st;
  static constexpr size_t kBlockBytes = 64;
  static constexpr size_t kDigestBytes = 20;
  static void Init(State* s) { SHA1_Init(s); }
  static void Update(State* s, const uint8_t* p, size_t n) { SHA1_Update(s, p, n); }
  static void Final(State* s, uint8_t* out) { SHA1_Final(out, s); }
};

struct SHA0Core {
  using State = SHAstate_st;
  static constexpr size_t kBlockBytes = 64;
  static constexpr size_t kDigestBytes = 20;
  static void Init(State* s) { SHA_Init(s); }
  static void Update(State* s, const uint8_t* p, size_t n) { SHA_Update(s, p, n); }
  static void Final(State* s, uint8_t* out) { SHA_Final(out, s); }
};
