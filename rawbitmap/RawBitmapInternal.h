// What the parts of VTRawBitmap share: the class record, the format
// layouts and operation tables, the row compositors, the numeric rules and
// the functions behind the methods that live in their own files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "PluginFrame.h"
#include "RawBitmapAccess.h"

extern REALclassDefinition RawBitmapClass;

inline RawBitmapData* RawBitmapRecord(REALobject instance) {
  return static_cast<RawBitmapData*>(REALGetClassData(instance, &RawBitmapClass));
}

// ---- Formats ----

// One row of the layout table: what RawBitmap_SetUpFormat writes.
struct FormatLayout {
  intptr_t format;
  uint8_t channels;
  uint8_t pixelBytes;
  uint8_t depth;
  uint8_t colorSpace;
  uint8_t colorOffsets[3];
  uint8_t alphaOffset;
  uint8_t keyOffset;
  uint8_t componentOffsets[5];
  uint8_t isFloat;
  const RawBitmapFormatOps* ops;
  RowCompositor rowToRGB;
  RowCompositor rowToRGBA;
};

// The layout of a format, or null for a value that is none of the 22.
const FormatLayout* FindFormatLayout(intptr_t format);

// Writes the layout's fields into the record (offsets, channels,
// pixelBytes, depth, colour space, hasAlpha, isFloat, operations and, when
// `withCompositors`, the row compositors; null otherwise).
void ApplyFormatLayout(RawBitmapData* rec, const FormatLayout& layout, bool withCompositors);

// The five-argument constructor on a record: lays out the format, then makes
// (or takes) the pixel memory. Leaves the bitmap invalid on any bad argument
// or when the memory cannot be had; never changes a valid bitmap.
void RawBitmap_SetUpFormat(RawBitmapData* rec, REALobject srcBlock, RBInteger width, RBInteger height,
                           RBInteger rowBytes, RBInteger imageFormat);

inline uint8_t* PixelAddress(const RawBitmapData* rec, intptr_t x, intptr_t y) {
  return rec->pixels + y * rec->rowBytes + x * rec->pixelBytes;
}

// The two unpremultiply routines of the operation tables.
void Unpremultiply8(RawBitmapData* rec);
void Unpremultiply16(RawBitmapData* rec);

// ---- Row compositors (RowCompositors.cpp) ----

#define VT_ROW_COMPOSITORS(X) \
  X(Gray8)                    \
  X(GrayAlpha8)               \
  X(RGB8)                     \
  X(RGBA8)                    \
  X(RGB16)                    \
  X(RGBA16)                   \
  X(Gray16)                   \
  X(GrayAlpha16)              \
  X(RGBFloat)
#define VT_DECLARE_COMPOSITOR(kind)                                                                                \
  void kind##ToRGB(RawBitmapData* dst, uint8_t* dstPx, const RawBitmapData* src, const uint8_t* srcPx, int32_t n); \
  void kind##ToRGBA(RawBitmapData* dst, uint8_t* dstPx, const RawBitmapData* src, const uint8_t* srcPx, int32_t n);
VT_ROW_COMPOSITORS(VT_DECLARE_COMPOSITOR)
#undef VT_DECLARE_COMPOSITOR

// ---- Numbers ----
// These files are built without floating-point contraction, so that every
// single- and double-precision step rounds as written.

// The low bits of trunc(v) as an unsigned number: the exact integer's two's
// complement for every finite v (values of 2^63 and beyond have no low
// bits set), 0 for NaN and infinities.
inline uint64_t TruncBits(double v) {
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  return static_cast<uint64_t>(static_cast<int64_t>(v));
}
inline uint8_t Trunc8(double v) { return static_cast<uint8_t>(TruncBits(v)); }
inline uint16_t Trunc16(double v) { return static_cast<uint16_t>(TruncBits(v)); }

// round(f * max) in single precision, halves away from zero, kept to
// 0..max (NaN gives 0).
inline unsigned RoundToUnitRange(float f, float max) {
  float v = std::round(f * max);
  if (!(v > 0.0f)) return 0;
  if (v > max) return static_cast<unsigned>(max);
  return static_cast<unsigned>(v);
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float LoadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreFloat(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// The 8-bit alpha after drawing alpha `a` over alpha `b`:
// trunc((A + B - A * B) * 255) with A = a / 255 and B = b / 255 in single
// precision.
inline uint8_t CombineAlpha8(unsigned a, unsigned b) {
  float A = static_cast<float>(a) / 255.0f;
  float B = static_cast<float>(b) / 255.0f;
  return static_cast<uint8_t>(static_cast<int>((A + B - A * B) * 255.0f));
}

// The 8-bit blend trunc(((255 - a) * d + s * a) / 255.0).
inline uint8_t Blend8(unsigned d, unsigned s, unsigned a) {
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>((255 - a) * d + s * a) / 255.0));
}

// ---- The colour classes (ColorClasses.cpp) and the mask (RawBitmapMask.cpp) ----

extern REALclassDefinition GenericColorClass;
extern REALclassDefinition RGBColorClass;
extern REALclassDefinition CMYKColorClass;
extern PluginModuleRecord VantrelColorsModule;
extern REALclassDefinition RawBitmapMaskClass;

// Back to null: the cached class references of RGBColor and CMYKColor, and
// of PolygonF. PluginEntry calls them before registering.
void ResetColorClassCaches();
void ResetMaskCaches();

// ---- Methods that live in their own files ----

void RawBitmap_FillRect(REALobject instance, RBInteger x, RBInteger y, RBInteger width, RBInteger height,
                        RBColor color);
void RawBitmap_FillRectAlpha(REALobject instance, RBInteger x, RBInteger y, RBInteger width, RBInteger height,
                             uint8_t alpha);
void RawBitmap_DrawLine(REALobject instance, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2, RBColor color);
void RawBitmap_DrawLineAntialiased(REALobject instance, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2,
                                   RBColor color);
void RawBitmap_DrawBitmap(REALobject instance, REALobject source, RBInteger x, RBInteger y);
REALobject RawBitmap_Convert(REALobject instance, RBInteger imageFormat);
void RawBitmap_Unpremultiply(REALobject instance);

// A new RawBitmap object (class looked up by name on every call) set up with
// no block, tight rows and `format`, with its record in *rec; nil when the
// class cannot be had.
REALobject NewRawBitmap(RBInteger width, RBInteger height, RBInteger format, RawBitmapData** rec);
