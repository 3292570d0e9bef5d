// Blowfish (Schneier, 1993): 64-bit blocks, 16 rounds, keys of up to 72
// bytes. A block is two big-endian 32-bit words, bytes 0-3 the left word.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blowfish {

constexpr size_t kMaxKeyBytes = 72;

struct BF_KEY {
  uint32_t P[18];
  uint32_t S[4][256];
};

// Fills `schedule` from the first min(length, 72) key bytes, taken as a
// cyclic sequence; a length of 0 reads as the single byte 0.
void BF_set_key(BF_KEY* schedule, size_t length, const uint8_t* key);

// One block held as (left, right), in place.
void BF_encrypt(uint32_t* block, const BF_KEY* schedule);
void BF_decrypt(uint32_t* block, const BF_KEY* schedule);

// `length` bytes (a multiple of 8; any rest is left alone) in ECB mode.
void BF_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule);
void BF_ecb_decrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule);

// `length` bytes (a multiple of 8) in CBC mode through the 8-byte chaining
// block iv, which holds the last ciphertext block afterwards.
void BF_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule, uint8_t* iv);
void BF_cbc_decrypt(const uint8_t* in, uint8_t* out, size_t length, const BF_KEY* schedule, uint8_t* iv);

}  // namespace blowfish
