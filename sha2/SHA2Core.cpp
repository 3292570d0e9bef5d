#include "SHA2Core.h"

#include <immintrin.h>

#include <cstring>

#include "CpuFeatures.h"

namespace {

constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

inline uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint32_t Load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Compression over blocks of big-endian bytes.
void Compress256(uint32_t h[8], const uint8_t* p, size_t blocks) {
  for (; blocks; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = __builtin_bswap32(Load32(p + 4 * i));
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#pragma GCC unroll 64
    for (int t = 0; t < 64; ++t) {
      uint32_t x;
      if (t < 16) {
        x = w[t];
      } else {
        uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
        uint32_t s0 = Ror32(w15, 7) ^ Ror32(w15, 18) ^ (w15 >> 3);
        uint32_t s1 = Ror32(w2, 17) ^ Ror32(w2, 19) ^ (w2 >> 10);
        x = w[t & 15] += s0 + s1 + w[(t - 7) & 15];
      }
      uint32_t t1 = hh + (Ror32(e, 6) ^ Ror32(e, 11) ^ Ror32(e, 25)) + (g ^ (e & (f ^ g))) + K256[t] + x;
      uint32_t t2 = (Ror32(a, 2) ^ Ror32(a, 13) ^ Ror32(a, 22)) + ((a & b) | (c & (a | b)));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
}

// SHA-256 with the processor's SHA instructions: two steps per
// sha256rnds2, the schedule in four registers that take turns.
__attribute__((target("sha,sse4.1,ssse3"))) void Compress256ShaNi(uint32_t h[8], const uint8_t* p, size_t blocks) {
  const __m128i kOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);         // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                                    // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                                         // CDGH
  for (; blocks; --blocks, p += 64) {
    const __m128i abefSave = state0, cdghSave = state1;
    __m128i m[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g < 4) m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), kOrder);
      __m128i msg = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K256 + 4 * g)));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      if (g >= 3 && g <= 14) {
        __m128i& next = m[(g + 1) & 3];
        next = _mm_add_epi32(next, _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4));
        next = _mm_sha256msg2_epu32(next, m[g & 3]);
      }
      state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(msg, 0x0E));
      if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
    }
    state0 = _mm_add_epi32(state0, abefSave);
    state1 = _mm_add_epi32(state1, cdghSave);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);                                                 // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);                                              // DCHG
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(tmp, state1, 0xF0));   // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(state1, tmp, 8));  // HGFE
}

using Compress256Fn = void (*)(uint32_t h[8], const uint8_t* p, size_t blocks);
using Compress512Fn = void (*)(uint64_t h[8], const uint8_t* p, size_t blocks);

void Blocks256(uint32_t h[8], const uint8_t* p, size_t blocks) {
  static const Compress256Fn compress = sha256_shani_available() ? Compress256ShaNi : Compress256;
  compress(h, p, blocks);
}

inline __attribute__((always_inline)) void Compress512Body(uint64_t h[8], const uint8_t* p, size_t blocks) {
  for (; blocks; --blocks, p += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = __builtin_bswap64(Load64(p + 8 * i));
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) {
      uint64_t x;
      if (t < 16) {
        x = w[t];
      } else {
        uint64_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
        uint64_t s0 = Ror64(w15, 1) ^ Ror64(w15, 8) ^ (w15 >> 7);
        uint64_t s1 = Ror64(w2, 19) ^ Ror64(w2, 61) ^ (w2 >> 6);
        x = w[t & 15] += s0 + s1 + w[(t - 7) & 15];
      }
      uint64_t t1 = hh + (Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41)) + (g ^ (e & (f ^ g))) + K512[t] + x;
      uint64_t t2 = (Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39)) + ((a & b) | (c & (a | b)));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
}

void Compress512Portable(uint64_t h[8], const uint8_t* p, size_t blocks) { Compress512Body(h, p, blocks); }

// The same code built for BMI1 and BMI2 (rotations without flags, andn).
__attribute__((target("bmi,bmi2"))) void Compress512Bmi(uint64_t h[8], const uint8_t* p, size_t blocks) {
  Compress512Body(h, p, blocks);
}

// One SHA-512 step: d gains T1 and h becomes the new a. `ab` carries a ^ b
// into the next step, where it is b ^ c, so that Maj(a, b, c) =
// b ^ ((a ^ b) & (b ^ c)) costs three operations; Ch is a sum, its two
// terms never sharing a bit.
inline __attribute__((always_inline)) void Step512(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f,
                                                   uint64_t g, uint64_t& h, uint64_t wk, uint64_t& ab) {
  const uint64_t t1 = h + wk + (e & f) + (~e & g) + (Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41));
  const uint64_t nextAb = a ^ b;
  const uint64_t maj = b ^ (nextAb & ab);
  ab = nextAb;
  d += t1;
  h = t1 + maj + (Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39));
}

// Eight steps, the roles of the working variables turning once round;
// wk(i) gives W + K of step i of the eight.
template <class WK>
inline __attribute__((always_inline)) void EightSteps512(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d,
                                                         uint64_t& e, uint64_t& f, uint64_t& g, uint64_t& h,
                                                         uint64_t& ab, WK wk) {
  Step512(a, b, d, e, f, g, h, wk(0), ab);
  Step512(h, a, c, d, e, f, g, wk(1), ab);
  Step512(g, h, b, c, d, e, f, wk(2), ab);
  Step512(f, g, a, b, c, d, e, wk(3), ab);
  Step512(e, f, h, a, b, c, d, wk(4), ab);
  Step512(d, e, g, h, a, b, c, wk(5), ab);
  Step512(c, d, f, g, h, a, b, wk(6), ab);
  Step512(b, c, e, f, g, h, a, wk(7), ab);
}

using U64x2 = uint64_t __attribute__((vector_size(16)));
using U64x4 = uint64_t __attribute__((vector_size(32)));
using U8x32 = uint8_t __attribute__((vector_size(32)));

// K in the layout of the two-block schedule below: entry i holds K[2i],
// K[2i+1] twice.
struct K512PairsTable {
  alignas(32) uint64_t k[40][4];
};
constexpr K512PairsTable kK512Pairs = [] {
  K512PairsTable t{};
  for (int i = 0; i < 80; ++i) t.k[i / 2][i & 1] = t.k[i / 2][2 + (i & 1)] = K512[i];
  return t;
}();

// SHA-512 with the rounds on general registers and the message schedule in
// 256-bit vectors. Blocks go in pairs, each 128-bit half of a vector holding
// two words of one block: while the rounds of the first block run, the
// schedule of both is computed, sixteen steps ahead of its use, and W + K is
// kept on the stack, where the second block's rounds find theirs. A lone
// last block is paired with itself and compressed once. Written with the
// compiler's vector types, so that each build below picks its own
// instructions (vprorq and vpternlogq where AVX-512 is there).
inline __attribute__((always_inline)) void Compress512Vector(uint64_t h[8], const uint8_t* p, size_t blocks) {
  alignas(32) uint64_t wk[40][4];
  uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  while (blocks) {
    const uint8_t* second = blocks > 1 ? p + 128 : p;
    U64x4 x[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      U64x2 lo, hi;
      std::memcpy(&lo, p + 16 * i, 16);
      std::memcpy(&hi, second + 16 * i, 16);
      x[i] = __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
      x[i] = reinterpret_cast<U64x4>(__builtin_shufflevector(
          reinterpret_cast<U8x32>(x[i]), reinterpret_cast<U8x32>(x[i]), 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
          9, 8, 23, 22, 21, 20, 19, 18, 17, 16, 31, 30, 29, 28, 27, 26, 25, 24));
      *reinterpret_cast<U64x4*>(wk[i]) = x[i] + *reinterpret_cast<const U64x4*>(kK512Pairs.k[i]);
    }
    // The rounds read W + K back from memory: the compiler is kept from
    // taking the words out of the vector registers instead, which costs
    // more than a load folded into an add.
    const uint64_t(*ring)[4] = wk;
    asm("" : "+r"(ring));
    uint64_t ab = b ^ c;
#pragma GCC unroll 10
    for (int t = 0; t < 80; t += 8) {
      // W[s+16], W[s+17] of both blocks from the ring x[] that holds
      // W[s] .. W[s+15] (pair i at x[(s / 2 + i) & 7]).
#pragma GCC unroll 4
      for (int s = t; s < t + 8; s += 2) {
        if (s + 16 >= 80) break;
        const U64x4 w0 = x[(s / 2) & 7], w2 = x[(s / 2 + 1) & 7];
        const U64x4 w8 = x[(s / 2 + 4) & 7], w10 = x[(s / 2 + 5) & 7], w14 = x[(s / 2 + 7) & 7];
        const U64x4 w1 = __builtin_shufflevector(w0, w2, 1, 4, 3, 6);   // W[s+1], W[s+2]
        const U64x4 w9 = __builtin_shufflevector(w8, w10, 1, 4, 3, 6);  // W[s+9], W[s+10]
        const U64x4 w1ror8 = reinterpret_cast<U64x4>(__builtin_shufflevector(
            reinterpret_cast<U8x32>(w1), reinterpret_cast<U8x32>(w1), 1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15,
            8, 17, 18, 19, 20, 21, 22, 23, 16, 25, 26, 27, 28, 29, 30, 31, 24));
        const U64x4 s0 = ((w1 >> 1) | (w1 << 63)) ^ w1ror8 ^ (w1 >> 7);
        const U64x4 s1 = ((w14 >> 19) | (w14 << 45)) ^ ((w14 >> 61) | (w14 << 3)) ^ (w14 >> 6);
        const U64x4 next = w0 + w9 + s0 + s1;
        x[(s / 2) & 7] = next;
        *reinterpret_cast<U64x4*>(wk[s / 2 + 8]) = next + *reinterpret_cast<const U64x4*>(kK512Pairs.k[s / 2 + 8]);
      }
      EightSteps512(a, b, c, d, e, f, g, hh, ab, [&](int i) { return ring[(t + i) / 2][i & 1]; });
    }
    a = h[0] += a, b = h[1] += b, c = h[2] += c, d = h[3] += d;
    e = h[4] += e, f = h[5] += f, g = h[6] += g, hh = h[7] += hh;
    if (blocks == 1) break;
    ab = b ^ c;
#pragma GCC unroll 10
    for (int t = 0; t < 80; t += 8) {
      EightSteps512(a, b, c, d, e, f, g, hh, ab, [&](int i) { return ring[(t + i) / 2][2 + (i & 1)]; });
    }
    a = h[0] += a, b = h[1] += b, c = h[2] += c, d = h[3] += d;
    e = h[4] += e, f = h[5] += f, g = h[6] += g, hh = h[7] += hh;
    blocks -= 2;
    p += 256;
  }
}

// The vector code built for AVX2 (with BMI1 and BMI2 for the rounds: rorx,
// andn), and for AVX-512 on 256-bit vectors (rotations and three-way xor in
// one instruction each).
__attribute__((target("avx2,bmi,bmi2"))) void Compress512Avx2(uint64_t h[8], const uint8_t* p, size_t blocks) {
  Compress512Vector(h, p, blocks);
}

__attribute__((target("avx2,bmi,bmi2,avx512f,avx512vl"))) void Compress512Avx512(uint64_t h[8], const uint8_t* p,
                                                                                 size_t blocks) {
  Compress512Vector(h, p, blocks);
}

Compress512Fn FastestCompress512() {
  if (sha512_avx512_available()) return Compress512Avx512;
  if (sha512_avx2_available()) return Compress512Avx2;
  if (sha512_bmi_available()) return Compress512Bmi;
  return Compress512Portable;
}

void Compress512(uint64_t h[8], const uint8_t* p, size_t blocks) {
  static const Compress512Fn compress = FastestCompress512();
  compress(h, p, blocks);
}

}  // namespace

void sha512_blocks_portable(uint64_t hash[8], const uint8_t* p, size_t blocks) { Compress512Portable(hash, p, blocks); }

void sha512_blocks_bmi(uint64_t hash[8], const uint8_t* p, size_t blocks) { Compress512Bmi(hash, p, blocks); }

void sha512_blocks_avx2(uint64_t hash[8], const uint8_t* p, size_t blocks) { Compress512Avx2(hash, p, blocks); }

bool sha512_avx2_available() { return CpuHas(kCpuAvx2 | kCpuBmi1 | kCpuBmi2); }

void sha512_blocks_avx512(uint64_t hash[8], const uint8_t* p, size_t blocks) { Compress512Avx512(hash, p, blocks); }

bool sha512_avx512_available() { return CpuHas(kCpuAvx2 | kCpuBmi1 | kCpuBmi2 | kCpuAvx512f | kCpuAvx512vl); }

bool sha512_bmi_available() { return CpuHas(kCpuBmi1 | kCpuBmi2); }

void sha256_blocks_portable(uint32_t hash[8], const uint8_t* p, size_t blocks) { Compress256(hash, p, blocks); }

void sha256_blocks_shani(uint32_t hash[8], const uint8_t* p, size_t blocks) { Compress256ShaNi(hash, p, blocks); }

bool sha256_shani_available() { return CpuHas(kCpuSha | kCpuSse41 | kCpuSsse3); }

// Final keeps the count and the pending count, and leaves the buffer
// holding the last compressed block as words (see SHA2Core.h).
void SHA256_Init(SHA256Data* ctx) {
  static const uint32_t kIV[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  MdStart(ctx, kIV);
}

void SHA256_Update(SHA256Data* ctx, const void* bytes, size_t n) {
  MdUpdate(ctx, static_cast<const uint8_t*>(bytes), n, Blocks256);
}

void SHA256_Final(uint8_t out[32], SHA256Data* ctx) { MdFinal(ctx, out, 32, Blocks256); }

void SHA384_Init(SHA512Data* ctx) {
  static const uint64_t kIV[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                                  0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  MdStart(ctx, kIV);
}

void SHA512_Init(SHA512Data* ctx) {
  static const uint64_t kIV[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                  0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  MdStart(ctx, kIV);
}

void SHA512_Update(SHA512Data* ctx, const void* bytes, size_t n) {
  MdUpdate(ctx, static_cast<const uint8_t*>(bytes), n, Compress512);
}

void SHA384_Final(uint8_t out[48], SHA512Data* ctx) { MdFinal(ctx, out, 48, Compress512); }
void SHA512_Final(uint8_t out[64], SHA512Data* ctx) { MdFinal(ctx, out, 64, Compress512); }
