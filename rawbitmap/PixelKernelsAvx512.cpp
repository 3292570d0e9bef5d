// The AVX-512 form of the fill in PixelKernels.h, only called when the
// processor has AVX-512F: a 512-bit store writes a whole cache line (which
// stores around the caches need to be fast), and masked stores write short
// rows without a scalar loop.
#include <immintrin.h>

#include "PixelKernels.h"

#define VT_AVX512 __attribute__((target("avx512f")))

namespace {

template <FillStores kStores>
VT_AVX512 inline void StoreLine(uint8_t* q, __m512i line) {
  if constexpr (kStores == FillStores::kAroundCaches) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(q), line);
  } else {
    _mm512_store_si512(q, line);
  }
}

// The whole lines from q (64-byte aligned) that end by `end`, four at a
// time; returns where it stopped.
template <FillStores kStores>
VT_AVX512 uint8_t* FillLines(uint8_t* q, const uint8_t* end, __m512i line) {
  for (; q + 256 <= end; q += 256) {
    for (int k = 0; k < 256; k += 64) {
      if constexpr (kStores == FillStores::kAhead)
        _mm_prefetch(reinterpret_cast<const char*>(q + kFillPrefetchBytes + k), _MM_HINT_T0);
      StoreLine<kStores>(q + k, line);
    }
  }
  for (; q + 64 <= end; q += 64) StoreLine<kStores>(q, line);
  if constexpr (kStores == FillStores::kAroundCaches) _mm_sfence();
  return q;
}

}  // namespace

VT_AVX512 size_t Fill4Avx512(uint8_t* p, size_t n, uint32_t v, FillStores stores) {
  const __m512i pattern = _mm512_set1_epi32(static_cast<int>(v));
  if (n < 16) {
    _mm512_mask_storeu_epi32(p, static_cast<__mmask16>((1u << n) - 1), pattern);
    return n;
  }
  // One store covers the row up to the first 64-byte boundary and one the
  // last 64 bytes; between them every store is a whole aligned line, its
  // pattern turned to the row's phase there (rows need not start on a
  // pixel boundary).
  uint8_t* const end = p + 4 * n;
  _mm512_storeu_si512(p, pattern);
  auto* q = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 64) & ~uintptr_t{63});
  const unsigned phase = 8 * static_cast<unsigned>((q - p) % 4);
  const __m512i line = _mm512_set1_epi32(static_cast<int>(phase ? v >> phase | v << (32 - phase) : v));
  using Body = uint8_t* (*)(uint8_t*, const uint8_t*, __m512i);
  static constexpr Body kBodies[] = {FillLines<FillStores::kThrough>, FillLines<FillStores::kAhead>,
                                     FillLines<FillStores::kAroundCaches>};
  kBodies[static_cast<int>(stores)](q, end, line);
  _mm512_storeu_si512(end - 64, pattern);
  return n;
}
