// The AVX-512 form of the fill in PixelKernels.h, only called when the
// processor has AVX-512F: a 512-bit store writes a whole cache
// line, which stores around the caches need to be fast.
#include <immintrin.h>

#include "PixelKernels.h"

#define VT_AVX512 __attribute__((target("avx512f")))
#define VT_FILL_TARGET VT_AVX512
#include "PixelKernelsFillRows.h"

namespace {

template <FillStores kStores>
VT_AVX512 inline void StoreLine(uint8_t* q, __m512i line) {
  if constexpr (kStores == FillStores::kAroundCaches) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(q), line);
  } else {
    _mm512_store_si512(q, line);
  }
}

// Four lines at a time, written out: the compiler keeps a loop over the
// four, whose few bytes of code then run four times as often and, where
// they straddle a 64-byte boundary of the code, cost a quarter more time
// for a fill in the caches.
template <FillStores kStores>
VT_AVX512 void FillLines(uint8_t* q, const uint8_t* qe, uint32_t l) {
  const __m512i line = _mm512_set1_epi32(static_cast<int>(l));
  for (; q + 256 <= qe; q += 256) {
    if constexpr (kStores == FillStores::kAhead) {
      for (int k = 0; k < 256; k += 64)
        _mm_prefetch(reinterpret_cast<const char*>(q + kFillPrefetchBytes + k), _MM_HINT_T0);
    }
    StoreLine<kStores>(q, line);
    StoreLine<kStores>(q + 64, line);
    StoreLine<kStores>(q + 128, line);
    StoreLine<kStores>(q + 192, line);
  }
  for (; q < qe; q += 64) StoreLine<kStores>(q, line);
}

template <FillStores kStores>
VT_AVX512 void FillRows(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v) {
  FillRowsWith<kStores, FillLines<kStores>>(p, n, rows, rowBytes, v);
}

}  // namespace

VT_AVX512 void Fill4RowsAvx512(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v, FillStores stores) {
  using Rows = void (*)(uint8_t*, size_t, size_t, size_t, uint32_t);
  static constexpr Rows kRows[] = {FillRows<FillStores::kThrough>, FillRows<FillStores::kAhead>,
                                   FillRows<FillStores::kAroundCaches>};
  kRows[static_cast<int>(stores)](p, n, rows, rowBytes, v);
}
