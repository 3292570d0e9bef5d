// The folding engine. The message is taken as a polynomial over GF(2) in
// 128-bit blocks; four accumulators are each multiplied forward by x^512
// (two 64x64 carry-less products against x^n mod P) and the next blocks
// XORed in, so that every accumulator stays congruent, modulo the CRC
// polynomial P, to the part of the message it has taken. At the end the
// accumulators are folded into one, and its 128 bits are run through the
// register bit by bit.
//
// Normal form: blocks are byte-swapped so that bit 127 is the first message
// bit and lane 1 holds the high half. Reflected form: blocks are taken as
// they are, bit 0 is the first message bit and lane 0 holds the high half;
// a carry-less product of two bit-reversed 64-bit values is the reversed
// product shifted by one place, so the constants are x^(n-1) mod P.
#include "CrcEngine.h"

#include <immintrin.h>

#include "CpuFeatures.h"

namespace {

__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// 16 message bytes as a 128-bit polynomial of the engine's form.
template <bool kReflected>
__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i Load(const uint8_t* q) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  if (kReflected) return v;
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

template <bool kReflected>
__attribute__((target("pclmul,ssse3,sse4.1"))) size_t FoldBlocks(const CrcFold& f, uint64_t* reg, const uint8_t* p,
                                                                 size_t n) {
  if (n < 64) return 0;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(f.k512[1]), static_cast<long long>(f.k512[0]));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(f.k128[1]), static_cast<long long>(f.k128[0]));
  const size_t total = n & ~size_t{15};

  // The register is the start of the message: XORed into its first bits.
  __m128i start = kReflected ? _mm_set_epi64x(0, static_cast<long long>(*reg))
                             : _mm_set_epi64x(static_cast<long long>(*reg << (64 - f.width)), 0);
  __m128i x0 = _mm_xor_si128(Load<kReflected>(p), start);
  __m128i x1 = Load<kReflected>(p + 16);
  __m128i x2 = Load<kReflected>(p + 32);
  __m128i x3 = Load<kReflected>(p + 48);
  size_t done = 64;
  for (; done + 64 <= total; done += 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), Load<kReflected>(p + done));
    x1 = _mm_xor_si128(Fold(x1, k512), Load<kReflected>(p + done + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), Load<kReflected>(p + done + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), Load<kReflected>(p + done + 48));
  }
  __m128i a = _mm_xor_si128(Fold(x0, k128), x1);
  a = _mm_xor_si128(Fold(a, k128), x2);
  a = _mm_xor_si128(Fold(a, k128), x3);
  for (; done < total; done += 16) a = _mm_xor_si128(Fold(a, k128), Load<kReflected>(p + done));

  // The remainder of the 128 bits from a zero register. A 64-bit register
  // carrying the polynomial at its far end computes the CRC of any smaller
  // width in the bits next to the input.
  const uint64_t lane0 = static_cast<uint64_t>(_mm_cvtsi128_si64(a));
  const uint64_t lane1 = static_cast<uint64_t>(_mm_extract_epi64(a, 1));
  uint64_t r = 0;
  if (kReflected) {
    for (uint64_t word : {lane0, lane1}) {
      r ^= word;
      for (int i = 0; i < 64; ++i) r = (r >> 1) ^ (f.poly & (0 - (r & 1)));
    }
  } else {
    const uint64_t g = f.poly << (64 - f.width);
    for (uint64_t word : {lane1, lane0}) {
      r ^= word;
      for (int i = 0; i < 64; ++i) r = (r << 1) ^ (g & (0 - (r >> 63)));
    }
    r >>= 64 - f.width;
  }
  *reg = r;
  return total;
}

}  // namespace

bool CrcFoldSupported() { return CpuHas(kCpuPclmul | kCpuSsse3 | kCpuSse41); }

void CrcFoldInit(CrcFold* fold, uint64_t poly, unsigned width, bool reflected) {
  *fold = CrcFold{};
  if (width < 8 || width > 64) return;
  *fold = CrcFoldConstants(poly, width, reflected);
  fold->ready = CrcFoldSupported();
}

size_t CrcFoldBlocks(const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n) {
  if (!fold.ready) return 0;
  return fold.reflected ? FoldBlocks<true>(fold, reg, p, n) : FoldBlocks<false>(fold, reg, p, n);
}
