// Vector forms of the hot loops, chosen at run time. Each gives exactly the
// bytes of the scalar loop it stands in for; a dispatcher answers false when
// it has no form for the layouts at hand (or the processor lacks the
// instructions), and the caller then runs its scalar loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RawBitmapData.h"

// True when the processor runs the AVX2 forms (looked up once).
bool HasAvx2Kernels();

// Byte offsets, within 4-byte pixels, of the components a kernel reads or
// writes; 255 for none.
struct Layout4 {
  uint8_t c[4];  // red (gray), green, blue, alpha
};

// The RGBA 8 compositor over 4-byte source and destination pixels: blends
// (r, g, b) of `src` with its alpha onto `dst` and, with `withAlpha`,
// combines the destination alpha at dst.c[3]. Destination bytes that are
// not written keep their values.
void BlendRowRGBA8Avx2(const Layout4& src, const Layout4& dst, uint8_t* dp, const uint8_t* sp, size_t n,
                       bool withAlpha);

// The dispatcher the compositors call.
bool BlendRowRGBA8Vector(const RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n,
                         bool withAlpha);

// Convert between two 8-bit layouts outside CMYK, all rows at once: the
// model step is the colour average (`toGray`) or a copy, with the alpha
// rule that the layouts imply; `multiply` when the source alpha multiplies
// the colours. False when no vector form applies (nothing is written).
bool ConvertRows8Vector(const RawBitmapData* src, RawBitmapData* dst, bool toGray, bool multiply);
