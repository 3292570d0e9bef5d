/*
 * Computes SHA-0 and SHA-1 digests over a shared state type and shared starting words. The two
 * differ only in the block function their Update and Final calls pass to the generic buffering
 * code, so one state must stay with one family from Init to Final. SHA-1 runs on the processor's
 * SHA instructions where available and otherwise on the portable template, which also serves
 * SHA-0.
 */
#include "SHA.h"

#include <immintrin.h>

#include <cstring>

#include "CpuFeatures.h"

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// SHA words are big-endian, hence the swap after a little-endian load.
inline uint32_t LoadBE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// The 80 steps of FIPS 180 / 180-1 over a rolling window of sixteen
// schedule words. SHA-0 extends the schedule without the rotation.
template <bool kRotate>
void Compress(uint32_t h[5], const uint8_t* p, size_t blocks) {
  for (; blocks; --blocks, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) {
      uint32_t x;
      if (t < 16) {
        x = w[t];
      } else {
        // Slot t & 15 still holds word t - 16 until it is overwritten below. At t = 16 the slots
        // read are 13, 8, 2 and 0.
        x = w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15];
        if (kRotate) x = Rol(x, 1);
        w[t & 15] = x;
      }
      uint32_t f;
      if (t < 20) {
        // Picks c where b has a 1 bit and d elsewhere.
        f = ((c ^ d) & b) ^ d;
        f += 0x5A827999;
      } else if (t < 40) {
        f = (b ^ c ^ d) + 0x6ED9EBA1;
      } else if (t < 60) {
        // Bitwise majority of b, c and d.
        f = ((b & c) | ((b | c) & d)) + 0x8F1BBCDC;
      } else {
        f = (b ^ c ^ d) + 0xCA62C1D6;
      }
      // Computed before the shifts below, which overwrite e and then a.
      uint32_t tmp = Rol(a, 5) + f + e + x;
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

void Init(SHAstate_st* c) {
  static const uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  MdStart(c, kInit);
}

}  // namespace

void sha_block(uint32_t h[5], const uint8_t* p, size_t blocks) { Compress<false>(h, p, blocks); }

void sha1_block_portable(uint32_t h[5], const uint8_t* p, size_t blocks) { Compress<true>(h, p, blocks); }

// SHA-1 with the processor's SHA instructions: four steps per sha1rnds4,
// the schedule kept in four registers that take turns.
__attribute__((target("sha,sse4.1,ssse3"))) void sha1_block_shani(uint32_t h[5], const uint8_t* p, size_t blocks) {
  const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // Reverses the word order so that a sits in the top lane, as the SHA instructions expect; e goes
  // to the top lane too.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks; --blocks, p += 64) {
    const __m128i abcdSave = abcd, e0Save = e0;
    __m128i m[4];
    __m128i e1 = _mm_setzero_si128();
#pragma GCC unroll 20
    // Twenty groups of four steps make the 80 steps.
    for (int g = 0; g < 20; ++g) {
      if (g < 4) m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), kByteSwap);
      // The two registers alternate: cur feeds this group, while prev keeps the abcd from before
      // it, from which the next group derives its e.
      __m128i& cur = (g & 1) ? e1 : e0;
      __m128i& prev = (g & 1) ? e0 : e1;
      // The first e comes ready from the state; later ones need the rotation that sha1nexte
      // applies to an earlier a.
      if (g == 0) {
        cur = _mm_add_epi32(cur, m[0]);
      } else {
        cur = _mm_sha1nexte_epu32(cur, m[g & 3]);
      }
      prev = abcd;
      // Last of three schedule stages. m[0] gets msg1 at g = 1, the xor at g = 2 and this at g =
      // 3, in time for group 4.
      if (g >= 3 && g <= 18) m[(g + 1) & 3] = _mm_sha1msg2_epu32(m[(g + 1) & 3], m[g & 3]);
      // The round selector must be a compile-time constant, hence a switch with one case per
      // twenty steps.
      switch (g / 5) {
        case 0:
          abcd = _mm_sha1rnds4_epu32(abcd, cur, 0);
          break;
        case 1:
          abcd = _mm_sha1rnds4_epu32(abcd, cur, 1);
          break;
        case 2:
          abcd = _mm_sha1rnds4_epu32(abcd, cur, 2);
          break;
        default:
          abcd = _mm_sha1rnds4_epu32(abcd, cur, 3);
          break;
      }
      if (g >= 1 && g <= 16) m[(g - 1) & 3] = _mm_sha1msg1_epu32(m[(g - 1) & 3], m[g & 3]);
      if (g >= 2 && g <= 17) m[(g - 2) & 3] = _mm_xor_si128(m[(g - 2) & 3], m[g & 3]);
    }
    // Group 19 is odd, so e0 holds the abcd from before it; this rotates its a into the final e
    // and adds the saved one.
    e0 = _mm_sha1nexte_epu32(e0, e0Save);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// The byte shuffle needs SSSE3 and the lane extract SSE4.1, besides the SHA instructions.
bool sha1_shani_available() { return CpuHas(kCpuSha | kCpuSse41 | kCpuSsse3); }

void sha1_block(uint32_t h[5], const uint8_t* p, size_t blocks) {
  using BlockFn = void (*)(uint32_t h[5], const uint8_t* p, size_t blocks);
  // Chosen once, on the first call, and kept for the life of the process.
  static const BlockFn block = sha1_shani_available() ? sha1_block_shani : sha1_block_portable;
  block(h, p, blocks);
}

// Final: the chaining words and the count keep their values; no bytes stay
// pending.
void SHA_Init(SHAstate_st* c) { Init(c); }
void SHA_Update(SHAstate_st* c, const void* bytes, size_t n) {
  MdUpdate(c, static_cast<const uint8_t*>(bytes), n, sha_block);
}
void SHA_Final(uint8_t out[20], SHAstate_st* c) { MdFinal(c, out, 20, sha_block); }

void SHA1_Init(SHAstate_st* c) { Init(c); }
void SHA1_Update(SHAstate_st* c, const void* bytes, size_t n) {
  MdUpdate(c, static_cast<const uint8_t*>(bytes), n, sha1_block);
}
void SHA1_Final(uint8_t out[20], SHAstate_st* c) { MdFinal(c, out, 20, sha1_block); }
