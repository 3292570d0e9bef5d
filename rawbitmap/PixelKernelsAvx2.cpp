// The AVX2 forms of the kernels in PixelKernels.h, only called when the
// processor has AVX2 and FMA. Each 256-bit register
// holds 8 pixels as two lanes of 4; byte shuffles work within lanes.
#include <immintrin.h>

#include "PixelKernels.h"

#define VT_AVX2 __attribute__((target("avx2,fma")))
#define VT_FILL_TARGET VT_AVX2
#include "PixelKernelsFillRows.h"

namespace {

VT_AVX2 inline __m256i Both(const uint8_t (&mask)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask)));
}

// (a * b) / 255 rounded down, exactly, for a * b <= 65535: mulhi by 0x8081
// then >> 7.
VT_AVX2 inline __m256i Div255(__m256i v) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(-32639)), 7);
}

// v / 255 exactly as the single-precision division rounds it, for the
// integers 0 to 255 (all of them checked): v times 1/255 split into the
// nearest float and the float nearest the rest, added in one fused
// multiply-add, which rounds once.
VT_AVX2 inline __m256 Over255(__m256 v) {
  const __m256 head = _mm256_set1_ps(1.0f / 255.0f), tail = _mm256_set1_ps(-0x1.fdfdfep-33f);
  return _mm256_fmadd_ps(v, head, _mm256_mul_ps(v, tail));
}

}  // namespace

namespace {

template <FillStores kStores>
VT_AVX2 inline void Store32(uint8_t* q, __m256i block) {
  if constexpr (kStores == FillStores::kAroundCaches) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q), block);
  } else {
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), block);
  }
}

// The whole lines from q to qe (so that stores around the caches write each
// line whole, one after the other), two at a time.
template <FillStores kStores>
VT_AVX2 void FillLines(uint8_t* q, const uint8_t* qe, uint32_t l) {
  const __m256i block = _mm256_set1_epi32(static_cast<int>(l));
  for (; q + 128 <= qe; q += 128) {
    if constexpr (kStores == FillStores::kAhead) {
      _mm_prefetch(reinterpret_cast<const char*>(q + kFillPrefetchBytes), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(q + kFillPrefetchBytes + 64), _MM_HINT_T0);
    }
    for (int k = 0; k < 128; k += 32) Store32<kStores>(q + k, block);
  }
  for (; q < qe; q += 64) {
    Store32<kStores>(q, block);
    Store32<kStores>(q + 32, block);
  }
}

template <FillStores kStores>
VT_AVX2 void FillRows(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v) {
  FillRowsWith<kStores, FillLines<kStores>>(p, n, rows, rowBytes, v);
}

}  // namespace

VT_AVX2 void Fill4RowsAvx2(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v, FillStores stores) {
  using Rows = void (*)(uint8_t*, size_t, size_t, size_t, uint32_t);
  static constexpr Rows kRows[] = {FillRows<FillStores::kThrough>, FillRows<FillStores::kAhead>,
                                   FillRows<FillStores::kAroundCaches>};
  kRows[static_cast<int>(stores)](p, n, rows, rowBytes, v);
}

namespace {

// The byte at bit kShift of each 32-bit pixel, as a number.
template <int kShift>
VT_AVX2 inline __m256i Fourth(__m256i v) {
  if constexpr (kShift == 24) {
    return _mm256_srli_epi32(v, 24);
  } else {
    return _mm256_and_si256(_mm256_srli_epi32(v, kShift), _mm256_set1_epi32(0xFF));
  }
}

// In the destination's layout: the source's components are moved to the
// destination's offsets and each pixel's source alpha is spread over its
// four bytes, so that every byte pair (d, s) meets its weights (255 - a, a).
// (255 - a) * d + a * s comes from one multiply-add of unsigned weights and
// signed components taken as c - 128, which adds back 128 * 255. With
// kAlpha the fourth byte of each pixel (at bit kShift) takes the alpha of
// the single-precision formula of the scalar form. Blends the 8 pixels at
// dp with the 8 at sp.
template <bool kAlpha, int kShift>
VT_AVX2 inline void Blend8Pixels(const __m256i& toDst, const __m256i& alphaEach, const __m256i& write, uint8_t* dp,
                                 const uint8_t* sp) {
  const __m256i flip = _mm256_set1_epi8(-128), ones = _mm256_set1_epi8(-1), bias = _mm256_set1_epi16(32640);
  const __m256i D = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
  const __m256i s = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp)), toDst);
  const __m256i a = _mm256_shuffle_epi8(s, alphaEach), w = _mm256_xor_si256(a, ones);
  const __m256i dc = _mm256_xor_si256(D, flip), sc = _mm256_xor_si256(s, flip);
  const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(w, a), _mm256_unpacklo_epi8(dc, sc));
  const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(w, a), _mm256_unpackhi_epi8(dc, sc));
  __m256i res = _mm256_packus_epi16(Div255(_mm256_add_epi16(lo, bias)), Div255(_mm256_add_epi16(hi, bias)));
  if constexpr (kAlpha) {
    const __m256 A = Over255(_mm256_cvtepi32_ps(Fourth<kShift>(s)));
    const __m256 B = Over255(_mm256_cvtepi32_ps(Fourth<kShift>(D)));
    const __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(A, B), _mm256_mul_ps(A, B)), _mm256_set1_ps(255.0f));
    res = _mm256_blendv_epi8(res, _mm256_slli_epi32(_mm256_cvttps_epi32(v), kShift),
                             _mm256_set1_epi32(static_cast<int>(0xFFu << kShift)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), _mm256_blendv_epi8(D, res, write));
}

// Large draws wait on memory as much as on arithmetic: each block asks for
// the source and destination bytes 16 cache lines ahead, which keeps more
// loads in flight than the hardware's own prefetching does.
constexpr size_t kBlendPrefetchBytes = 1024;

template <bool kAlpha, int kShift>
VT_AVX2 size_t BlendRows(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n) {
  const __m256i toDst = Both(k.toDst), alphaEach = Both(k.alphaEach), write = Both(k.write);
  size_t i = 0;
  for (; i + 16 <= n; i += 16, dp += 64, sp += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(sp + kBlendPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(dp + kBlendPrefetchBytes), _MM_HINT_T0);
    Blend8Pixels<kAlpha, kShift>(toDst, alphaEach, write, dp, sp);
    Blend8Pixels<kAlpha, kShift>(toDst, alphaEach, write, dp + 32, sp + 32);
  }
  if (i + 8 <= n) {
    Blend8Pixels<kAlpha, kShift>(toDst, alphaEach, write, dp, sp);
    i += 8;
  }
  return i;
}

template <bool kAlpha>
VT_AVX2 size_t BlendRowsFor(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n) {
  switch (k.fourthShift) {
    case 0:
      return BlendRows<kAlpha, 0>(k, dp, sp, n);
    case 8:
      return BlendRows<kAlpha, 8>(k, dp, sp, n);
    case 16:
      return BlendRows<kAlpha, 16>(k, dp, sp, n);
    default:
      return BlendRows<kAlpha, 24>(k, dp, sp, n);
  }
}

}  // namespace

VT_AVX2 size_t BlendRowAvx2(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n) {
  return k.withAlpha ? BlendRowsFor<true>(k, dp, sp, n) : BlendRowsFor<false>(k, dp, sp, n);
}

VT_AVX2 size_t ConvertRowAvx2(const ConvertKernel& k, const uint8_t* sp, uint8_t* dp, size_t n) {
  const __m256i gather = Both(k.gather), fill = Both(k.fill), scatter = Both(k.scatter);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), third = _mm256_set1_epi16(-21845);
  const __m256i pos0 = _mm256_set1_epi64x(0xFFFF), pos1 = _mm256_set1_epi64x(0xFFFF0000);
  const size_t ps = k.srcBytes, pt = k.dstBytes;
  const bool shuffleOnly = !k.toGray && !k.multiply;
  size_t i = 0;
  // Each block loads 16 bytes from its fourth pixel on and may store 4 bytes
  // past its last: 20 pixels left keep both inside the row.
  for (; n - i >= 20; i += 8, sp += 8 * ps, dp += 8 * pt) {
    __m256i v =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(sp + 4 * ps), reinterpret_cast<const __m128i*>(sp));
    v = _mm256_or_si256(_mm256_shuffle_epi8(v, gather), fill);
    if (!shuffleOnly) {
      __m256i half[2];
      for (int h = 0; h < 2; ++h) {
        __m256i c = h ? _mm256_unpackhi_epi8(v, zero) : _mm256_unpacklo_epi8(v, zero);
        if (k.toGray) {
          __m256i sum = _mm256_add_epi16(_mm256_add_epi16(c, _mm256_srli_epi64(c, 16)), _mm256_srli_epi64(c, 32));
          __m256i y = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, third), 1);
          c = _mm256_or_si256(_mm256_and_si256(y, pos0), _mm256_and_si256(_mm256_srli_epi64(c, 32), pos1));
        }
        if (k.multiply) {
          __m256i a = k.toGray ? _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, 0x55), 0x55)
                               : _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, 0xFF), 0xFF);
          c = _mm256_srli_epi16(_mm256_mullo_epi16(c, _mm256_add_epi16(a, one)), 8);
        }
        half[h] = c;
      }
      v = _mm256_packus_epi16(half[0], half[1]);
    }
    const __m256i out = _mm256_shuffle_epi8(v, scatter);
    const __m128i lo = _mm256_castsi256_si128(out), hi = _mm256_extracti128_si256(out, 1);
    switch (pt) {
      case 4:
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), out);
        break;
      case 3:
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 12), hi);
        break;
      case 2:
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dp), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dp + 8), hi);
        break;
      default:
        _mm_storeu_si32(dp, lo);
        _mm_storeu_si32(dp + 4, hi);
    }
  }
  return i;
}
