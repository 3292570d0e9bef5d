// The sums: a = 1 + the bytes, b = the sum of a after each byte, both
// modulo 65521. For fewer than 16 bytes zlib subtracts 65521 at most once
// from a (and, for one byte, from b) and reduces b in full; from 16 bytes on
// it reduces both in full. The portable path is zlib's: 5552 bytes at a time
// between reductions (the most that cannot overflow 32 bits). The AVX2 path
// takes aligned 64-byte blocks and keeps a's growth (vpsadbw), that growth
// before each block (b gains it 64 times), and the bytes added up column by
// column in 16 bits; every 8 KiB the columns are weighted by their place in
// a block (vpmaddwd) into 32-bit lanes, and every 64 KiB the lanes are
// added into a and b and both are reduced.
#include "Adler32.h"

#include <immintrin.h>

#include <cstdint>

#include "CpuFeatures.h"

namespace {

constexpr uint32_t kBase = 65521;
constexpr size_t kNmax = 5552;

void SumsPortable(uint32_t* a, uint32_t* b, const uint8_t* p, size_t n) {
  uint32_t s1 = *a, s2 = *b;
  while (n > 0) {
    size_t chunk = n < kNmax ? n : kNmax;
    n -= chunk;
#pragma GCC unroll 8
    for (; chunk > 0; --chunk) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  *a = s1;
  *b = s2;
}

// 64-byte blocks; the 16-bit columns take 128 blocks at most (128 * 255 is
// within vpmaddwd's signed 16 bits), the 32-bit lanes 1024 (a's growth
// before each block, added up, stays below 2^32).
constexpr size_t kAvx2Block = 64;
constexpr size_t kColumnSpan = 128 * kAvx2Block;
constexpr size_t kAvx2Chunk = 1024 * kAvx2Block;

// The eight 32-bit lanes of v added up.
__attribute__((target("avx2"))) inline uint64_t LaneTotal(__m256i v) {
  alignas(32) uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  uint64_t sum = 0;
  for (uint32_t lane : lanes) sum += lane;
  return sum;
}

// The sums over the 64-byte blocks of p (n a multiple of 64, p aligned to
// 32), from reduced sums to reduced sums.
__attribute__((target("avx2"))) void SumsAvx2(uint32_t* a, uint32_t* b, const uint8_t* p, size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  // Byte i of a block counts 64 - i times towards b. Unpacking the low
  // halves of 32 bytes gives their bytes 0-7 and 16-23 as 16-bit columns,
  // the high halves 8-15 and 24-31.
  const __m256i weightsLow0 = _mm256_setr_epi16(64, 63, 62, 61, 60, 59, 58, 57, 48, 47, 46, 45, 44, 43, 42, 41);
  const __m256i weightsHigh0 = _mm256_setr_epi16(56, 55, 54, 53, 52, 51, 50, 49, 40, 39, 38, 37, 36, 35, 34, 33);
  const __m256i weightsLow1 = _mm256_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25, 16, 15, 14, 13, 12, 11, 10, 9);
  const __m256i weightsHigh1 = _mm256_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17, 8, 7, 6, 5, 4, 3, 2, 1);
  uint64_t s1 = *a, s2 = *b;
  while (n > 0) {
    const size_t chunk = n < kAvx2Chunk ? n : kAvx2Chunk;
    __m256i sumA = zero;       // a's growth within the chunk, per lane (vpsadbw)
    __m256i sumPrefix = zero;  // that growth before each block, added up
    __m256i sumB = zero;       // the weighted bytes
    for (const uint8_t* end = p + chunk; p < end;) {
      __m256i low0 = zero, high0 = zero, low1 = zero, high1 = zero;  // the bytes, column by column
      const uint8_t* stop = static_cast<size_t>(end - p) < kColumnSpan ? end : p + kColumnSpan;
#pragma GCC unroll 4
      for (; p < stop; p += kAvx2Block) {
        const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 32));
        sumPrefix = _mm256_add_epi32(sumPrefix, sumA);
        sumA = _mm256_add_epi32(sumA, _mm256_add_epi32(_mm256_sad_epu8(v0, zero), _mm256_sad_epu8(v1, zero)));
        low0 = _mm256_add_epi16(low0, _mm256_unpacklo_epi8(v0, zero));
        high0 = _mm256_add_epi16(high0, _mm256_unpackhi_epi8(v0, zero));
        low1 = _mm256_add_epi16(low1, _mm256_unpacklo_epi8(v1, zero));
        high1 = _mm256_add_epi16(high1, _mm256_unpackhi_epi8(v1, zero));
      }
      const __m256i weighted0 =
          _mm256_add_epi32(_mm256_madd_epi16(low0, weightsLow0), _mm256_madd_epi16(high0, weightsHigh0));
      const __m256i weighted1 =
          _mm256_add_epi32(_mm256_madd_epi16(low1, weightsLow1), _mm256_madd_epi16(high1, weightsHigh1));
      sumB = _mm256_add_epi32(sumB, _mm256_add_epi32(weighted0, weighted1));
    }
    s2 = (s2 + chunk * s1 + kAvx2Block * LaneTotal(sumPrefix) + LaneTotal(sumB)) % kBase;
    s1 = (s1 + LaneTotal(sumA)) % kBase;
    n -= chunk;
  }
  *a = static_cast<uint32_t>(s1);
  *b = static_cast<uint32_t>(s2);
}

// From reduced sums to reduced sums over n bytes, n at least 4 blocks:
// 32-byte aligned blocks through AVX2, the rest portably.
void SumsLongAvx2(uint32_t* a, uint32_t* b, const uint8_t* p, size_t n) {
  // Aligned loads: none straddles two cache lines.
  const size_t head = (32 - reinterpret_cast<uintptr_t>(p) % 32) % 32;
  SumsPortable(a, b, p, head);
  p += head;
  n -= head;
  const size_t bulk = n - n % kAvx2Block;
  SumsAvx2(a, b, p, bulk);
  SumsPortable(a, b, p + bulk, n - bulk);
}

using SumsFn = void (*)(uint32_t* a, uint32_t* b, const uint8_t* p, size_t n);

// The sums of inputs of 4 blocks or more, chosen on first use.
SumsFn ChosenSumsLong() {
  static const SumsFn sums = CpuHas(kCpuAvx2) ? SumsLongAvx2 : SumsPortable;
  return sums;
}

}  // namespace

uint32_t Adler32Update(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  if (n == 1) {
    a += p[0];
    if (a >= kBase) a -= kBase;
    b += a;
    if (b >= kBase) b -= kBase;
    return a | (b << 16);
  }
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) {
      a += p[i];
      b += a;
    }
    if (a >= kBase) a -= kBase;
    return a | ((b % kBase) << 16);
  }
  // From here both sums end reduced in full, so they may start reduced.
  a %= kBase;
  b %= kBase;
  if (n >= 4 * kAvx2Block) {
    ChosenSumsLong()(&a, &b, p, n);
  } else {
    SumsPortable(&a, &b, p, n);
  }
  return a | (b << 16);
}
