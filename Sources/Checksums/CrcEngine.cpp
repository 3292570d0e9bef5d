// The folding engine. The message is taken as a polynomial over GF(2) in
// 128-bit blocks; accumulators are each multiplied forward by x^d (two 64x64
// carry-less products against x^d mod P) and the next blocks XORed in, so
// that every accumulator stays congruent, modulo the CRC polynomial P, to the
// part of the message it has taken. A 512-bit (or 256-bit) register is four
// (two) such accumulators side by side. At the end the accumulators are
// folded into one 128-bit value A, and the CRC register of a zero start after
// A, A * x^width mod P, is had by a Barrett reduction.
//
// Normal form: blocks are byte-swapped so that bit 127 is the first message
// bit and lane 1 holds the high half. Reflected form: blocks are taken as
// they are, bit 0 is the first message bit and lane 0 holds the high half;
// a carry-less product of two bit-reversed 64-bit values is the reversed
// product shifted by one place, so the constants are x^(n-1) mod P.
//
// The reduction works modulo G = P * x^(64 - width), where A * x^64 mod G is
// the CRC register at the top of 64 bits. With A = H * x^64 + L:
//   C = H * (x^128 mod G) + L * x^64     (128 bits, congruent to A * x^64)
//   q = floor(C / G) = floor(Chi * mu / x^64), mu = floor(x^128 / G)
//   R = C + q * G, of which only the low 64 bits are left.
// In the reflected form each product comes out shifted by one place, which
// the constants absorb (G's bit 0, the one place lost, is added back).
#include "CrcEngine.h"

#include <immintrin.h>

#include "CpuFeatures.h"

#define CRC_TARGET_128 "pclmul,ssse3,sse4.1"
#define CRC_TARGET_256 CRC_TARGET_128 ",avx,avx2,vpclmulqdq"
#define CRC_TARGET_512 CRC_TARGET_256 ",avx512f,avx512vl,avx512bw"

namespace {

using FoldFn = CrcFoldFn;

// ---- 128-bit registers ----

__attribute__((target(CRC_TARGET_128))) inline __m128i Pair(const uint64_t k[2]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
}

__attribute__((target(CRC_TARGET_128))) inline __m128i ByteSwap128() {
  return _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

__attribute__((target(CRC_TARGET_128))) inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// 16 message bytes as a 128-bit polynomial of the engine's form.
template <bool kReflected>
__attribute__((target(CRC_TARGET_128))) inline __m128i Load(const uint8_t* q) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  return kReflected ? v : _mm_shuffle_epi8(v, ByteSwap128());
}

// The register is the start of the message: XORed into its first bits.
template <bool kReflected>
__attribute__((target(CRC_TARGET_128))) inline __m128i Start(const CrcFold& f, uint64_t reg) {
  return kReflected ? _mm_set_epi64x(0, static_cast<long long>(reg))
                    : _mm_set_epi64x(static_cast<long long>(reg << (64 - f.width)), 0);
}

// The register of a zero start after the 128 bits of `a` (Barrett).
template <bool kReflected>
__attribute__((target(CRC_TARGET_128))) inline uint64_t Reduce(const CrcFold& f, __m128i a) {
  const __m128i kb = Pair(f.barrett);
  const __m128i kg = Pair(f.barrett + 2);
  if (kReflected) {
    const __m128i c = _mm_xor_si128(_mm_clmulepi64_si128(a, kb, 0x00), _mm_srli_si128(a, 8));
    const __m128i q = _mm_clmulepi64_si128(c, kb, 0x10);
    const __m128i r = _mm_xor_si128(c, _mm_clmulepi64_si128(q, kg, 0x00));
    return static_cast<uint64_t>(_mm_extract_epi64(r, 1)) ^
           (static_cast<uint64_t>(_mm_cvtsi128_si64(q)) & f.barrett[3]);
  }
  const __m128i c = _mm_xor_si128(_mm_clmulepi64_si128(a, kb, 0x01), _mm_slli_si128(a, 8));
  const __m128i q = _mm_xor_si128(_mm_clmulepi64_si128(c, kb, 0x11), c);
  const __m128i r = _mm_xor_si128(c, _mm_clmulepi64_si128(q, kg, 0x01));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(r)) >> (64 - f.width);
}

// Four consecutive blocks folded onto the last, side by side.
__attribute__((target(CRC_TARGET_128))) inline __m128i FoldFour(const CrcFold& f, __m128i x0, __m128i x1, __m128i x2,
                                                                __m128i x3) {
  const __m128i a = _mm_xor_si128(Fold(x0, Pair(f.k[kFold384])), Fold(x1, Pair(f.k[kFold256])));
  return _mm_xor_si128(_mm_xor_si128(a, Fold(x2, Pair(f.k[kFold128]))), x3);
}

// Four accumulators 64 bytes apart, then one.
template <bool kReflected>
__attribute__((target(CRC_TARGET_128))) size_t FoldBlocks128(const CrcFold& f, uint64_t* reg, const uint8_t* p,
                                                             size_t n) {
  if (n < 64) return 0;
  const __m128i k512 = Pair(f.k[kFold512]);
  const __m128i k128 = Pair(f.k[kFold128]);
  const size_t total = n & ~size_t{15};
  __m128i x0 = _mm_xor_si128(Load<kReflected>(p), Start<kReflected>(f, *reg));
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
  __m128i a = FoldFour(f, x0, x1, x2, x3);
  for (; done < total; done += 16) a = _mm_xor_si128(Fold(a, k128), Load<kReflected>(p + done));
  *reg = Reduce<kReflected>(f, a);
  return total;
}

// ---- 256-bit registers ----

__attribute__((target(CRC_TARGET_256))) inline __m256i Broadcast256(const uint64_t k[2]) {
  return _mm256_broadcastsi128_si256(Pair(k));
}

__attribute__((target(CRC_TARGET_256))) inline __m256i Fold256(__m256i a, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11)),
                          next);
}

template <bool kReflected>
__attribute__((target(CRC_TARGET_256))) inline __m256i Load256(const uint8_t* q) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  return kReflected ? v : _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(ByteSwap128()));
}

// Four 256-bit accumulators 128 bytes apart, then one, then its two halves
// folded into 128 bits.
template <bool kReflected>
__attribute__((target(CRC_TARGET_256))) size_t FoldBlocks256(const CrcFold& f, uint64_t* reg, const uint8_t* p,
                                                             size_t n) {
  if (n < 64) return 0;
  const size_t total = n & ~size_t{15};
  const __m256i k256 = Broadcast256(f.k[kFold256]);
  const __m256i start = _mm256_zextsi128_si256(Start<kReflected>(f, *reg));
  __m256i a;
  size_t done;
  if (total >= 128) {
    const __m256i k1024 = Broadcast256(f.k[kFold1024]);
    __m256i y0 = _mm256_xor_si256(Load256<kReflected>(p), start);
    __m256i y1 = Load256<kReflected>(p + 32);
    __m256i y2 = Load256<kReflected>(p + 64);
    __m256i y3 = Load256<kReflected>(p + 96);
    for (done = 128; done + 128 <= total; done += 128) {
      y0 = Fold256(y0, k1024, Load256<kReflected>(p + done));
      y1 = Fold256(y1, k1024, Load256<kReflected>(p + done + 32));
      y2 = Fold256(y2, k1024, Load256<kReflected>(p + done + 64));
      y3 = Fold256(y3, k1024, Load256<kReflected>(p + done + 96));
    }
    a = Fold256(Fold256(Fold256(y0, k256, y1), k256, y2), k256, y3);
  } else {
    a = _mm256_xor_si256(Load256<kReflected>(p), start);
    done = 32;
  }
  for (; done + 32 <= total; done += 32) a = Fold256(a, k256, Load256<kReflected>(p + done));
  const __m128i k128 = Pair(f.k[kFold128]);
  __m128i x = _mm_xor_si128(Fold(_mm256_castsi256_si128(a), k128), _mm256_extracti128_si256(a, 1));
  for (; done < total; done += 16) x = _mm_xor_si128(Fold(x, k128), Load<kReflected>(p + done));
  *reg = Reduce<kReflected>(f, x);
  return total;
}

// ---- 512-bit registers ----

// (The masked forms of the AVX-512 intrinsics below have no undefined
// operand, which GCC 12 would warn about.)
__attribute__((target(CRC_TARGET_512))) inline __m512i Broadcast512(const uint64_t k[2]) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, Pair(k));
}

__attribute__((target(CRC_TARGET_512))) inline __m512i Fold512(__m512i a, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), next,
                                   0x96);
}

template <bool kReflected>
__attribute__((target(CRC_TARGET_512))) inline __m512i Load512(const uint8_t* q) {
  __m512i v = _mm512_loadu_si512(q);
  return kReflected ? v : _mm512_shuffle_epi8(v, _mm512_maskz_broadcast_i32x4(0xFFFF, ByteSwap128()));
}

// Four 512-bit accumulators 256 bytes apart, then one, then its four
// quarters folded into 128 bits.
template <bool kReflected>
__attribute__((target(CRC_TARGET_512))) size_t FoldBlocks512(const CrcFold& f, uint64_t* reg, const uint8_t* p,
                                                             size_t n) {
  if (n < 64) return 0;
  const size_t total = n & ~size_t{15};
  const __m512i start = _mm512_zextsi128_si512(Start<kReflected>(f, *reg));
  __m512i a;
  size_t done;
  if (total >= 256) {
    const __m512i k2048 = Broadcast512(f.k[kFold2048]);
    __m512i z0 = _mm512_xor_si512(Load512<kReflected>(p), start);
    __m512i z1 = Load512<kReflected>(p + 64);
    __m512i z2 = Load512<kReflected>(p + 128);
    __m512i z3 = Load512<kReflected>(p + 192);
    for (done = 256; done + 256 <= total; done += 256) {
      z0 = Fold512(z0, k2048, Load512<kReflected>(p + done));
      z1 = Fold512(z1, k2048, Load512<kReflected>(p + done + 64));
      z2 = Fold512(z2, k2048, Load512<kReflected>(p + done + 128));
      z3 = Fold512(z3, k2048, Load512<kReflected>(p + done + 192));
    }
    const __m512i k512 = Broadcast512(f.k[kFold512]);
    a = Fold512(Fold512(Fold512(z0, k512, z1), k512, z2), k512, z3);
  } else {
    a = _mm512_xor_si512(Load512<kReflected>(p), start);
    done = 64;
  }
  if (done + 64 <= total) {
    const __m512i k512 = Broadcast512(f.k[kFold512]);
    for (; done + 64 <= total; done += 64) a = Fold512(a, k512, Load512<kReflected>(p + done));
  }
  // Quarters 0, 1 and 2 forward by 384, 256 and 128 bits onto quarter 3.
  const __m512i kq = _mm512_loadu_si512(f.quarters);
  const __m512i last = _mm512_maskz_mov_epi64(0xC0, a);
  const __m512i m = Fold512(a, kq, last);  // quarter 3 of kq is zero
  const __m256i h =
      _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, m, 0), _mm512_maskz_extracti64x4_epi64(0xF, m, 1));
  __m128i x = _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  const __m128i k128 = Pair(f.k[kFold128]);
  for (; done < total; done += 16) x = _mm_xor_si128(Fold(x, k128), Load<kReflected>(p + done));
  *reg = Reduce<kReflected>(f, x);
  return total;
}

struct FoldFns {
  FoldFn normal, reflected;
};

// By CrcFoldPath.
constexpr FoldFns kFoldFns[] = {
    {nullptr, nullptr},
    {FoldBlocks128<false>, FoldBlocks128<true>},
    {FoldBlocks256<false>, FoldBlocks256<true>},
    {FoldBlocks512<false>, FoldBlocks512<true>},
};

size_t Run(const FoldFns& fns, const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n) {
  const FoldFn fn = fold.reflected ? fns.reflected : fns.normal;
  return fn ? fn(fold, reg, p, n) : 0;
}

CrcFoldPath ChoosePath() {
  for (CrcFoldPath path : {CrcFoldPath::kVpclmul512, CrcFoldPath::kVpclmul256, CrcFoldPath::kPclmul}) {
    if (CrcFoldPathSupported(path)) return path;
  }
  return CrcFoldPath::kNone;
}

}  // namespace

bool CrcFoldPathSupported(CrcFoldPath path) {
  constexpr uint32_t k128 = kCpuPclmul | kCpuSsse3 | kCpuSse41;
  constexpr uint32_t k256 = k128 | kCpuAvx | kCpuAvx2 | kCpuVpclmulqdq;
  switch (path) {
    case CrcFoldPath::kNone:
      return true;
    case CrcFoldPath::kPclmul:
      return CpuHas(k128);
    case CrcFoldPath::kVpclmul256:
      return CpuHas(k256);
    case CrcFoldPath::kVpclmul512:
      return CpuHas(k256 | kCpuAvx512f | kCpuAvx512vl | kCpuAvx512bw);
  }
  return false;
}

CrcFoldPath CrcFoldBestPath() {
  static const CrcFoldPath best = ChoosePath();
  return best;
}

bool CrcFoldSupported() { return CrcFoldBestPath() != CrcFoldPath::kNone; }

size_t CrcFoldBlocks(const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n) {
  static const FoldFns fns = kFoldFns[static_cast<unsigned>(CrcFoldBestPath())];
  return fold.ready ? Run(fns, fold, reg, p, n) : 0;
}

CrcFoldFn CrcFoldFunction(bool reflected) {
  const FoldFns& fns = kFoldFns[static_cast<unsigned>(CrcFoldBestPath())];
  return reflected ? fns.reflected : fns.normal;
}

size_t CrcFoldBlocksOn(CrcFoldPath path, const CrcFold& fold, uint64_t* reg, const uint8_t* p, size_t n) {
  return Run(kFoldFns[static_cast<unsigned>(path)], fold, reg, p, n);
}
