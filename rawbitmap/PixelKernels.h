// The hot loops of 8-bit pixels, described by byte offsets so that one
// loop serves every layout: the fill of 4-byte pixels (FillRect), the RGBA 8
// row compositor over 4-byte pixels (DrawBitmap with alpha) and Convert
// between 8-bit gray and RGB layouts. Each has a scalar form, which is the
// definition, and vector forms chosen at run time that give the same bytes
// (tests compare them): AVX2 for all three, AVX-512 for the fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RawBitmapData.h"

// True when the processor runs the AVX2 forms (looked up once).
bool HasAvx2Kernels();

// ---- Fill ----

// How a fill's stores meet the caches; the bytes written are the same.
enum class FillStores : uint8_t {
  kThrough,       // plain stores
  kAhead,         // plain stores, each line asked for kFillPrefetchBytes ahead
  kAroundCaches,  // non-temporal stores for the whole lines, which leave the
                  // caches alone; plain ones for the parts of lines
};
constexpr size_t kFillPrefetchBytes = 1024;

// The stores that fill `rows` runs of `runBytes` contiguous bytes each
// (rows 1: one run) fastest on the whole.
FillStores FillStoresFor(size_t runBytes, size_t rows);

// Writes the 4-byte pixel `v` (in memory order) n times from p, which need
// not lie on a pixel boundary. The scalar form has no choice of stores.
void Fill4Scalar(uint8_t* p, size_t n, uint32_t v);
// The same in each of `rows` rows, the first at p and each `rowBytes` after
// the one before (rows must not overlap; rowBytes is not used for one row).
// The vector forms write every row whole, however short.
void Fill4RowsAvx2(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v,
                   FillStores stores = FillStores::kThrough);
// True when the processor runs the AVX-512 fill (looked up once).
bool HasAvx512Fill();
void Fill4RowsAvx512(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v,
                     FillStores stores = FillStores::kThrough);
void Fill4Rows(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v,
               FillStores stores = FillStores::kThrough);

// ---- The RGBA 8 compositor over 4-byte source and destination pixels ----

struct BlendKernel {
  uint8_t src[4];  // source red, green, blue, alpha offsets
  uint8_t dst[4];  // destination red, green, blue and (withAlpha) alpha offsets
  bool withAlpha;  // combine the destination alpha (rowToRGBA)
  // The vector form works in the destination's layout: the source moved
  // into it (its alpha in the destination's fourth byte), each pixel's
  // source alpha spread over its four bytes, the bytes written, and the
  // fourth byte's bit position.
  uint8_t toDst[16], alphaEach[16], write[16];
  uint8_t fourthShift;
};

// False when the layouts are not both 4-byte pixels with these offsets, or
// the destination's offsets are not distinct.
bool MakeBlendKernel(const RawBitmapData* dst, const RawBitmapData* src, bool withAlpha, BlendKernel* k);
void BlendRowScalar(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n);
// Whole blocks of 8 pixels; returns how many pixels it did.
size_t BlendRowAvx2(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n);
void BlendRow(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n);

// ---- Convert between 8-bit gray and RGB layouts ----
//
// The source's components are gathered as (R, G, B, A), gray as (g, g, g, A),
// with A = 255 when the source has no alpha. To gray, the colour is
// (R + G + B) / 3 (a gray source gives its gray back); `multiply` applies
// (A + 1) * c >> 8 to the colours when only the source has alpha. The
// target takes its components in logical order from (R, G, B, A), or from
// (gray, A).

struct ConvertKernel {
  uint8_t srcBytes, dstBytes;  // pixelBytes, 1 to 4
  uint8_t srcOffsets[4];       // R, G, B, A (255: none, A reads 255)
  uint8_t dstOffsets[4];       // where each logical target component goes (255: none)
  bool toGray, multiply;
  uint8_t gather[16], fill[16], scatter[16];  // the vector form's byte shuffles
};

// False when either layout is not an 8-bit gray or RGB layout.
bool MakeConvertKernel(const RawBitmapData* src, const RawBitmapData* dst, bool toGray, bool multiply,
                       ConvertKernel* k);
void ConvertRowScalar(const ConvertKernel& k, const uint8_t* sp, uint8_t* dp, size_t n);
// Blocks of 8 pixels while enough of the row is left for whole loads and
// stores; returns how many pixels it did.
size_t ConvertRowAvx2(const ConvertKernel& k, const uint8_t* sp, uint8_t* dp, size_t n);
void ConvertRow(const ConvertKernel& k, const uint8_t* sp, uint8_t* dp, size_t n);
