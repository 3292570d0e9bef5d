/*
 * Computes MD5 digests by supplying a 64-byte block compressor to generic Merkle-Damgard buffering
 * code. MD5_Init sets the chaining words, MD5_Update feeds in data and MD5_Final writes the
 * 16-byte digest, in that order on one state. The last two pass md5_block along, which advances
 * the chaining words over whole blocks. All progress lives in the caller's state, so separate
 * states can be hashed independently.
 */
#include "MD5.h"

#include <cstring>

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The memcpy allows any alignment. Bytes are taken in machine order, which is MD5's order on a
// little-endian processor.
inline uint32_t LoadLE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Updates only a; the caller rotates the argument order instead of moving values between
// variables. It expands to two statements with their semicolons, so it cannot be the body of an
// unbraced if.
#define MD5_STEP(f, a, b, c, d, x, k, s) \
  a += f(b, c, d) + (x) + (k);           \
  a = Rol(a, s) + b;

// Takes the bits of y where x is 1 and those of z elsewhere, without a NOT: x 1100, y 1010, z 0110
// give 1010.
#define MD5_F(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))
// The same selection with z as the selector, between x and y.
#define MD5_G(x, y, z) ((((x) ^ (y)) & (z)) ^ (y))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

// Reads 64 * blocks bytes from p, which needs no alignment. With zero blocks h keeps its values.
void md5_block(uint32_t h[4], const uint8_t* p, size_t blocks) {
  uint32_t a = h[0], b = h[1], cc = h[2], d = h[3];
  for (; blocks; --blocks, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
    // The values before this block, needed for the additions after the last step.
    const uint32_t a0 = a, b0 = b, c0 = cc, d0 = d;

    // After four steps each variable is back in its first role. Four rounds of sixteen steps each
    // use every word once: the first in order, then from 1 in strides of 5, from 5 in strides of 3
    // and from 0 in strides of 7, all modulo 16.
    MD5_STEP(MD5_F, a, b, cc, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, cc, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, cc, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, cc, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, cc, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, cc, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, cc, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, cc, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, cc, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, cc, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, cc, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, cc, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, cc, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, cc, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, cc, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, cc, d, a, x[15], 0x49b40821, 22)

    MD5_STEP(MD5_G, a, b, cc, d, x[1], 0xf61e2562, 5)
    MD5_STEP(MD5_G, d, a, b, cc, x[6], 0xc040b340, 9)
    MD5_STEP(MD5_G, cc, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP(MD5_G, b, cc, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP(MD5_G, a, b, cc, d, x[5], 0xd62f105d, 5)
    MD5_STEP(MD5_G, d, a, b, cc, x[10], 0x02441453, 9)
    MD5_STEP(MD5_G, cc, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP(MD5_G, b, cc, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP(MD5_G, a, b, cc, d, x[9], 0x21e1cde6, 5)
    MD5_STEP(MD5_G, d, a, b, cc, x[14], 0xc33707d6, 9)
    MD5_STEP(MD5_G, cc, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP(MD5_G, b, cc, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP(MD5_G, a, b, cc, d, x[13], 0xa9e3e905, 5)
    MD5_STEP(MD5_G, d, a, b, cc, x[2], 0xfcefa3f8, 9)
    MD5_STEP(MD5_G, cc, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP(MD5_G, b, cc, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, cc, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, cc, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, cc, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, cc, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, cc, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, cc, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, cc, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, cc, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, cc, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, cc, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, cc, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, cc, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, cc, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, cc, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, cc, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, cc, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, cc, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, cc, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, cc, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, cc, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, cc, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, cc, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, cc, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, cc, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, cc, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, cc, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, cc, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, cc, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, cc, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, cc, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, cc, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, cc, d, a, x[9], 0xeb86d391, 21)

    a += a0;
    // Adding the earlier values keeps the block step from being simply run backwards. The sums are
    // also the input to the next block.
    b += b0;
    cc += c0;
    d += d0;
  }
  h[0] = a;
  h[1] = b;
  h[2] = cc;
  h[3] = d;
}

void MD5_Init(MD5state_st* c) {
  // The starting words of RFC 1321. Set them before the first update, because md5_block continues
  // from whatever the chaining words hold.
  static const uint32_t kInit[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  MdStart(c, kInit);
}

void MD5_Update(MD5state_st* c, const void* bytes, size_t n) {
  // Input may end in the middle of a block; md5_block itself takes only whole ones.
  MdUpdate(c, static_cast<const uint8_t*>(bytes), n, md5_block);
}

// The chaining words and the count keep their values; no bytes stay
// pending.
void MD5_Final(uint8_t out[16], MD5state_st* c) { MdFinal(c, out, 16, md5_block); }
