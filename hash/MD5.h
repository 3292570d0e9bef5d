// The MD5 core of RFC 1321.
#pragma once

#include <cstddef>
#include <cstdint>

struct MD5state_st {
  uint32_t A, B, C, D;  // chaining words
  uint32_t Nl, Nh;      // message length in bits, low and high word
  uint8_t data[64];     // the bytes of the current, incomplete block
  int32_t num;          // bytes held in data, 0 to 63
};

void MD5_Init(MD5state_st* c);
void MD5_Update(MD5state_st* c, const void* bytes, size_t n);
void MD5_Final(uint8_t out[16], MD5state_st* c);

// Compress `blocks` consecutive 64-byte blocks into the chaining words.
void md5_block(MD5state_st* c, const uint8_t* p, size_t blocks);

struct MD5Core {
  using State = MD5state_st;
  static constexpr size_t kBlockBytes = 64;
  static constexpr size_t kDigestBytes = 16;
  static void Init(State* s) { MD5_Init(s); }
  static void Update(State* s, const uint8_t* p, size_t n) { MD5_Update(s, p, n); }
  static void Final(State* s, uint8_t* out) { MD5_Final(out, s); }
};
