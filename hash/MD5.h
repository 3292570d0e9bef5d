// The MD5 core of RFC 1321.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MerkleDamgard.h"

// Four chaining words, little-endian; Final leaves no bytes pending.
using MD5Spec = MdSpec<uint32_t, 4, MdByteOrder::kLittleEndian, MdAfterFinal::kEmptyBuffer>;
using MD5state_st = MdState<MD5Spec>;

void MD5_Init(MD5state_st* c);
void MD5_Update(MD5state_st* c, const void* bytes, size_t n);
void MD5_Final(uint8_t out[16], MD5state_st* c);

// Compress `blocks` consecutive 64-byte blocks into the chaining words.
void md5_block(uint32_t h[4], const uint8_t* p, size_t blocks);

struct MD5Core {
  using State = MD5state_st;
  static constexpr size_t kBlockBytes = 64;
  static constexpr size_t kDigestBytes = 16;
  static void Init(State* s) { MD5_Init(s); }
  static void Update(State* s, const uint8_t* p, size_t n) { MD5_Update(s, p, n); }
  static void Final(State* s, uint8_t* out) { MD5_Final(out, s); }
};
