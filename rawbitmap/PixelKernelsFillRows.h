// The row loop of the vector fills (PixelKernels.h), included by each
// vector form's file after it defines VT_FILL_TARGET, its target attribute
// (AVX2 or more); the form brings the loop over whole lines.
//
// Each row is the part of its first line, its whole lines and the part of
// its last line (a row inside one line is one part). The parts take plain
// stores that may overlap each other but no whole line, so that a line
// written around the caches is written once; stores masked by bytes would
// do the same in fewer instructions, but cost more than the plain ones
// there (AMD Zen 5: narrow rectangles took up to 1.6 times as long). One
// fence after all rows orders the stores around the caches.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "PixelKernels.h"

namespace {

// The bytes from lo up to hi (fewer than 64), with `l` the pattern as it
// lies from a 4-byte boundary.
VT_FILL_TARGET inline void FillPart(uint8_t* lo, uint8_t* hi, uint32_t l) {
  auto from = [l](const uint8_t* a) {
    const unsigned shift = 8 * static_cast<unsigned>(reinterpret_cast<uintptr_t>(a) % 4);
    return shift ? l >> shift | l << (32 - shift) : l;
  };
  const size_t len = static_cast<size_t>(hi - lo);
  if (len >= 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lo), _mm256_set1_epi32(static_cast<int>(from(lo))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hi - 32), _mm256_set1_epi32(static_cast<int>(from(hi - 32))));
  } else if (len >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm_set1_epi32(static_cast<int>(from(lo))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi - 16), _mm_set1_epi32(static_cast<int>(from(hi - 16))));
  } else if (len >= 8) {
    const uint64_t head = from(lo) * uint64_t{0x100000001}, tail = from(hi - 8) * uint64_t{0x100000001};
    std::memcpy(lo, &head, 8);
    std::memcpy(hi - 8, &tail, 8);
  } else if (len >= 4) {
    const uint32_t head = from(lo), tail = from(hi - 4);
    std::memcpy(lo, &head, 4);
    std::memcpy(hi - 4, &tail, 4);
  } else {
    for (; lo < hi; ++lo) *lo = static_cast<uint8_t>(from(lo));
  }
}

// kLines(q, qe, l) writes the whole lines from q up to qe (both on 64-byte
// boundaries) with the pattern l, as it lies from a 4-byte boundary.
using FillLinesFn = void (*)(uint8_t*, const uint8_t*, uint32_t);

template <FillStores kStores, FillLinesFn kLines>
VT_FILL_TARGET void FillRowsWith(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v) {
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* const row = p + y * rowBytes;
    uint8_t* const end = row + 4 * n;
    const uintptr_t at = reinterpret_cast<uintptr_t>(row);
    auto* const q = reinterpret_cast<uint8_t*>((at + 63) & ~uintptr_t{63});
    auto* const qe = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) & ~uintptr_t{63});
    // The pixel turned to the row's phase at a 4-byte boundary (rows need
    // not start on a pixel boundary).
    const unsigned phase = 8 * static_cast<unsigned>((0u - at) % 4);
    const uint32_t l = phase ? v >> phase | v << (32 - phase) : v;
    if (qe < q) {
      FillPart(row, end, l);
      continue;
    }
    if (row < q) FillPart(row, q, l);
    kLines(q, qe, l);
    if (end > qe) FillPart(qe, end, l);
  }
  if constexpr (kStores == FillStores::kAroundCaches) _mm_sfence();
}

}  // namespace
