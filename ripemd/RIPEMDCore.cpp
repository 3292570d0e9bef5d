/*
 * Compresses 64-byte message blocks into the chaining words of the four RIPEMD widths. Each width
 * pairs an MDinit routine, which must fill the words before the first block, with a compress
 * routine that runs Blocks over one of two templates: Compress4 for 128 and 256, Compress5 for 160
 * and 320. Both run a left and a right line over the same sixteen words and add the outcome to the
 * chaining words. That array is the only state carried between calls, so blocks must arrive in
 * message order. Padding and partial blocks are left to the caller.
 */
#include "RIPEMDCore.h"

#include <cstring>

namespace {

// The count must lie between 1 and 31, since a count of 0 would shift right by 32, which is
// undefined. The tables hold 5 to 15, and the other count used is 10.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Message word order and rotation amounts of the left and right lines.
constexpr int kR[80] = {0,  1, 2,  3, 4,  5,  6, 7,  8, 9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                        10, 6, 15, 3, 12, 0,  9, 5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                        2,  7, 0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                        14, 5, 6,  2, 4,  0,  5, 9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// As in kR, each run of sixteen entries names every message word once. The four-round functions
// read only the first 64 entries.
constexpr int kRR[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6, 15, 8, 1,  10, 3,  12, 6, 11, 3, 7,
                         0,  13, 5,  10, 14, 15, 8,  12, 4,  9, 1,  2, 15, 5,  1,  3,  7, 14, 6, 9,
                         11, 8,  12, 2,  10, 0,  4,  13, 8,  6, 4,  1, 3,  11, 15, 0,  5, 12, 2, 13,
                         9,  7,  10, 14, 12, 15, 10, 4,  1,  5, 8,  7, 6,  2,  13, 14, 0, 3,  9, 11};
// Rotations are indexed by step, not by message word: step 17 takes word kR[17] = 4 and rotates by
// kS[17] = 6.
constexpr int kS[80] = {11, 14, 15, 12, 5, 8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                        11, 9,  7,  15, 7, 12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                        14, 8,  13, 6,  5, 12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                        8,  6,  5,  12, 9, 15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr int kSS[80] = {8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                         12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                         12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                         12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

constexpr uint32_t kKLeft[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kKRight160[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};
// A table of its own, because the zero constant must fall on the last right-hand round, which is
// round 3 here and round 4 in Compress5.
constexpr uint32_t kKRight128[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The five boolean functions, numbered from 0.
inline uint32_t F(int i, uint32_t x, uint32_t y, uint32_t z) {
  switch (i) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

inline void Swap(uint32_t& a, uint32_t& b) {
  uint32_t t = a;
  a = b;
  b = t;
}

// Four rounds of four registers (RIPEMD-128 and, with kDouble, -256). The
// double width keeps both lines apart and swaps one register pair after
// each round: A, B, C, D in turn.
template <bool kDouble>
void Compress4(uint32_t* h, const uint32_t* X) {
  // The rounds work on copies, because h must keep its old values for the additions at the end.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  uint32_t aa, bb, cc, dd;
  if (kDouble) {
    aa = h[4], bb = h[5], cc = h[6], dd = h[7];
  } else {
    aa = a, bb = b, cc = c, dd = d;
  }
#pragma GCC unroll 64
  for (int j = 0; j < 64; ++j) {
    const int round = j / 16;
    // Sums wrap modulo 2^32. The new value lands in b and the other registers move along by one,
    // so the order of these assignments matters.
    uint32_t t = Rol(a + F(round, b, c, d) + X[kR[j]] + kKLeft[round], kS[j]);
    a = d;
    d = c;
    c = b;
    b = t;
    // The right line takes the boolean functions in reverse: F 3 in round 0, down to F 0 in round
    // 3.
    t = Rol(aa + F(3 - round, bb, cc, dd) + X[kRR[j]] + kKRight128[round], kSS[j]);
    aa = dd;
    dd = cc;
    cc = bb;
    bb = t;
    // True after steps 15, 31, 47 and 63, so the last swap comes before the additions to h.
    if (kDouble && j % 16 == 15) {
      switch (round) {
        case 0:
          Swap(a, aa);
          break;
        case 1:
          Swap(b, bb);
          break;
        case 2:
          Swap(c, cc);
          break;
        default:
          Swap(d, dd);
          break;
      }
    }
  }
  if (kDouble) {
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
    h[4] += aa, h[5] += bb, h[6] += cc, h[7] += dd;
  } else {
    // Each old word is read before it is overwritten. The new h[0] waits in t because h[3] still
    // needs the old one.
    uint32_t t = h[1] + c + dd;
    h[1] = h[2] + d + aa;
    h[2] = h[3] + a + bb;
    h[3] = h[0] + b + cc;
    h[0] = t;
  }
}

// Five rounds of five registers (RIPEMD-160 and, with kDouble, -320). The
// double width keeps both lines apart and swaps one register pair after
// each round: B, D, A, C, E in turn.
template <bool kDouble>
void Compress5(uint32_t* h, const uint32_t* X) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  uint32_t aa, bb, cc, dd, ee;
  if (kDouble) {
    aa = h[5], bb = h[6], cc = h[7], dd = h[8], ee = h[9];
  } else {
    aa = a, bb = b, cc = c, dd = d, ee = e;
  }
#pragma GCC unroll 80
  for (int j = 0; j < 80; ++j) {
    const int round = j / 16;
    // Here e is added after the rotation, and c is rotated by 10 as it moves into d. Compress4
    // does neither.
    uint32_t t = Rol(a + F(round, b, c, d) + X[kR[j]] + kKLeft[round], kS[j]) + e;
    a = e;
    e = d;
    d = Rol(c, 10);
    c = b;
    b = t;
    t = Rol(aa + F(4 - round, bb, cc, dd) + X[kRR[j]] + kKRight160[round], kSS[j]) + ee;
    aa = ee;
    ee = dd;
    dd = Rol(cc, 10);
    cc = bb;
    bb = t;
    if (kDouble && j % 16 == 15) {
      switch (round) {
        case 0:
          Swap(b, bb);
          break;
        case 1:
          Swap(d, dd);
          break;
        case 2:
          Swap(a, aa);
          break;
        case 3:
          Swap(c, cc);
          break;
        default:
          Swap(e, ee);
          break;
      }
    }
  }
  if (kDouble) {
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    h[5] += aa, h[6] += bb, h[7] += cc, h[8] += dd, h[9] += ee;
  } else {
    // The same crosswise sum over five words: h[4] still reads the old h[0], so t is stored last.
    uint32_t t = h[1] + c + dd;
    h[1] = h[2] + d + ee;
    h[2] = h[3] + e + aa;
    h[3] = h[4] + a + bb;
    h[4] = h[0] + b + cc;
    h[0] = t;
  }
}

// Whole blocks through one width's compression, its sixteen words read
// little-endian.
template <void (*kCompress)(uint32_t*, const uint32_t*)>
void Blocks(uint32_t* MDbuf, const uint8_t* p, size_t blocks) {
  // With zero blocks the chaining words stay unchanged.
  for (; blocks; --blocks, p += 64) {
    uint32_t X[16];
    // The copy accepts any alignment and yields words in host order, so the little-endian reading
    // relies on a little-endian processor.
    std::memcpy(X, p, sizeof X);
    kCompress(MDbuf, X);
  }
}

// The 128-bit and 256-bit starts take only the first four words.
constexpr uint32_t kInitLeft[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr uint32_t kInitRight[5] = {0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};

}  // namespace

void MDinit128(uint32_t* MDbuf) { std::memcpy(MDbuf, kInitLeft, 4 * sizeof(uint32_t)); }
void compress128(uint32_t* MDbuf, const uint8_t* p, size_t blocks) { Blocks<Compress4<false>>(MDbuf, p, blocks); }

void MDinit160(uint32_t* MDbuf) { std::memcpy(MDbuf, kInitLeft, 5 * sizeof(uint32_t)); }
void compress160(uint32_t* MDbuf, const uint8_t* p, size_t blocks) { Blocks<Compress5<false>>(MDbuf, p, blocks); }

// The right line starts at word 4, where Compress4<true> reads aa to dd; MDinit320 puts it at word
// 5 for Compress5<true>.
void MDinit256(uint32_t* MDbuf) {
  std::memcpy(MDbuf, kInitLeft, 4 * sizeof(uint32_t));
  std::memcpy(MDbuf + 4, kInitRight, 4 * sizeof(uint32_t));
}
void compress256(uint32_t* MDbuf, const uint8_t* p, size_t blocks) { Blocks<Compress4<true>>(MDbuf, p, blocks); }

void MDinit320(uint32_t* MDbuf) {
  std::memcpy(MDbuf, kInitLeft, 5 * sizeof(uint32_t));
  std::memcpy(MDbuf + 5, kInitRight, 5 * sizeof(uint32_t));
}
void compress320(uint32_t* MDbuf, const uint8_t* p, size_t blocks) { Blocks<Compress5<true>>(MDbuf, p, blocks); }
