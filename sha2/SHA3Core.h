// SHA-3 (FIPS 202): the Keccak-f[1600] sponge behind the SHA3 and
// HMAC_SHA3 classes.
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA3Hasher {
  uint64_t state[25];  // lanes in FIPS 202 order
  uint64_t byteCount;  // bytes absorbed in whole blocks
  uint32_t blockSize;  // the rate in bytes: 144, 136, 104 or 72
  uint32_t buffered;   // bytes waiting in buffer, below blockSize
  uint8_t buffer[144];
  uint32_t bits;  // digest length in bits
};

// 224, 384 and 512 stay as given; every other value is 256.
uint32_t SHA3Width(int64_t bits);

// A new hasher of that width (as SHA3Width gives it), or null when memory
// runs out. Freed with delete.
SHA3Hasher* SHA3Create(uint32_t bits);
void SHA3Absorb(SHA3Hasher* h, const uint8_t* p, size_t n);
// Pads the buffered bytes and processes them; `buffered` is not changed,
// so a second finish pads the same block again.
void SHA3Finish(SHA3Hasher* h);
// The first bits / 8 bytes of the state.
void SHA3Output(const SHA3Hasher* h, uint8_t* out);

// The permutation, on the best path of this processor; and its paths, for
// tests and benchmarks.
void KeccakF1600(uint64_t state[25]);
void KeccakF1600Portable(uint64_t state[25]);
void KeccakF1600Bmi(uint64_t state[25]);     // only where KeccakBmiAvailable()
void KeccakF1600Planes(uint64_t state[25]);  // likewise; the one KeccakF1600 takes there
bool KeccakBmiAvailable();
