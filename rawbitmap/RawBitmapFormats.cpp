// The 22 formats: their layouts, and the thirteen operation tables that
// read and write their pixels.
#include <cstdlib>
#include <iterator>

#include "PixelKernels.h"
#include "RawBitmapInternal.h"

namespace {

// ---- Colour bytes ----

constexpr uint8_t Tt(RBColor c) { return static_cast<uint8_t>(c >> 24); }
constexpr uint8_t Rr(RBColor c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t Gg(RBColor c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t Bb(RBColor c) { return static_cast<uint8_t>(c); }
constexpr uint8_t AlphaOf(RBColor c) { return static_cast<uint8_t>(255 - Tt(c)); }
constexpr RBColor MakeColor(unsigned tt, unsigned rr, unsigned gg, unsigned bb) {
  return (tt << 24) | (rr << 16) | (gg << 8) | bb;
}

// ---- Filling ----

// Writes the bytes of `pixel` whose `mask` entry is set into every pixel of
// the rectangle. When the mask covers the whole pixel, the first row is
// built by doubling and copied to the others.
void FillPattern(RawBitmapData* rec, const ClipRect& r, const uint8_t* pixel, const bool* mask) {
  if (r.right < r.left || r.bottom < r.top) return;
  const size_t pb = static_cast<size_t>(rec->pixelBytes);
  const size_t count = static_cast<size_t>(r.right - r.left + 1);
  bool whole = true;
  for (size_t i = 0; i < pb; ++i) whole = whole && mask[i];
  if (whole && pb == 4) {
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    // A rectangle larger than the last-level cache is written around it.
    const bool bypassCache = 4 * count * static_cast<size_t>(r.bottom - r.top + 1) >= (size_t{32} << 20);
    for (intptr_t y = r.top; y <= r.bottom; ++y) Fill4(PixelAddress(rec, r.left, y), count, v, bypassCache);
    return;
  }
  if (whole) {
    uint8_t* first = PixelAddress(rec, r.left, r.top);
    const size_t rowSize = count * pb;
    std::memcpy(first, pixel, pb);
    for (size_t done = pb; done < rowSize;) {
      size_t n = done < rowSize - done ? done : rowSize - done;
      std::memcpy(first + done, first, n);
      done += n;
    }
    for (intptr_t y = r.top + 1; y <= r.bottom; ++y) std::memcpy(PixelAddress(rec, r.left, y), first, rowSize);
    return;
  }
  for (intptr_t y = r.top; y <= r.bottom; ++y) {
    uint8_t* p = PixelAddress(rec, r.left, y);
    for (size_t x = 0; x < count; ++x, p += pb) {
      for (size_t i = 0; i < pb; ++i) {
        if (mask[i]) p[i] = pixel[i];
      }
    }
  }
}

// A pixel's bytes to be written, and which of them.
struct Pattern {
  uint8_t bytes[12] = {};
  bool mask[12] = {};
  void put8(uint8_t offset, uint8_t v) {
    bytes[offset] = v;
    mask[offset] = true;
  }
  void put16(uint8_t offset, uint16_t v) {
    Store16(bytes + offset, v);
    mask[offset] = mask[offset + 1] = true;
  }
};

// ---- Components ----

float Read8(const uint8_t* p) { return static_cast<float>(*p) / 255.0f; }
void Write8(uint8_t* p, float v) { *p = Trunc8(v * 255.0f); }
float Read16(const uint8_t* p) { return static_cast<float>(Load16(p)) / 65535.0f; }
void Write16(uint8_t* p, float v) { Store16(p, Trunc16(v * 65535.0f)); }
float ReadF(const uint8_t* p) { return LoadFloat(p); }
void WriteF(uint8_t* p, float v) { StoreFloat(p, v); }

// GetComponents and SetComponents over the first `n` logical components
// (r, g, b, k in that order; `alpha` maps the last one to a instead).
template <float (*Read)(const uint8_t*), int N, bool kAlphaLast>
void GetComponentsOf(RawBitmapData* rec, uint8_t* px, float* r, float* g, float* b, float* k, float* a) {
  float* out[5] = {r, g, b, k, nullptr};
  if constexpr (kAlphaLast) out[N - 1] = a;
  for (int i = 0; i < N; ++i) {
    if (out[i]) *out[i] = Read(px + rec->componentOffsets[i]);
  }
}

template <void (*Write)(uint8_t*, float), int N, bool kAlphaLast>
void SetComponentsOf(RawBitmapData* rec, uint8_t* px, float r, float g, float b, float k, float a) {
  float in[5] = {r, g, b, k, 0};
  if constexpr (kAlphaLast) in[N - 1] = a;
  for (int i = 0; i < N; ++i) Write(px + rec->componentOffsets[i], in[i]);
}

// ---- Slots shared by several tables ----

void NoSetPixel(RawBitmapData*, uint8_t*, RBColor) {}
RBColor NoGetPixel(RawBitmapData*, uint8_t*) { return 0; }
void NoFillRect(RawBitmapData*, ClipRect, RBColor) {}
void NoSetAlpha(RawBitmapData*, uint8_t*, uint8_t) {}
uint8_t NoGetAlpha(RawBitmapData*, uint8_t*) { return 0; }
void NoFillRectAlpha(RawBitmapData*, ClipRect, uint8_t) {}
void NoUnpremultiply(RawBitmapData*) {}

void SetAlpha8(RawBitmapData* rec, uint8_t* px, uint8_t alpha) { px[rec->alphaOffset] = alpha; }
uint8_t GetAlpha8(RawBitmapData* rec, uint8_t* px) { return px[rec->alphaOffset]; }
void FillRectAlpha8(RawBitmapData* rec, ClipRect r, uint8_t alpha) {
  Pattern p;
  p.put8(rec->alphaOffset, alpha);
  FillPattern(rec, r, p.bytes, p.mask);
}
void FillRectAlpha16(RawBitmapData* rec, ClipRect r, uint8_t alpha) {
  Pattern p;
  p.put16(rec->alphaOffset, static_cast<uint16_t>(alpha * 257));
  FillPattern(rec, r, p.bytes, p.mask);
}

void SetICCProfile(RawBitmapData* rec, const char* name, const void* data, int32_t length) {
  std::free(rec->iccProfileName);
  std::free(rec->iccProfileData);
  rec->iccProfileName = nullptr;
  rec->iccProfileData = nullptr;
  rec->iccProfileLength = 0;
  if (name) {
    size_t n = std::strlen(name) + 1;
    if (auto* copy = static_cast<char*>(std::malloc(n))) {
      std::memcpy(copy, name, n);
      rec->iccProfileName = copy;
    }
  }
  if (data && length >= 0) {
    // One byte more than asked, so that a zero-length profile still has data.
    if (auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1))) {
      std::memcpy(copy, data, static_cast<size_t>(length));
      rec->iccProfileData = copy;
      rec->iccProfileLength = length;
    }
  }
}

// ---- gray 8 and gray+alpha 8 ----

void Gray8_SetPixel(RawBitmapData* rec, uint8_t* px, RBColor c) { px[rec->colorOffsets[0]] = Rr(c); }
RBColor Gray8_GetPixel(RawBitmapData* rec, uint8_t* px) { return px[rec->colorOffsets[0]] * 0x010101u; }
void Gray8_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put8(rec->colorOffsets[0], Rr(c));
  FillPattern(rec, r, p.bytes, p.mask);
}

void GrayAlpha8_SetPixel(RawBitmapData* rec, uint8_t* px, RBColor c) {
  px[rec->colorOffsets[0]] = Rr(c);
  px[rec->alphaOffset] = AlphaOf(c);
}
RBColor GrayAlpha8_GetPixel(RawBitmapData* rec, uint8_t* px) {
  return (static_cast<RBColor>(255 - px[rec->alphaOffset]) << 24) | px[rec->colorOffsets[0]] * 0x010101u;
}
void GrayAlpha8_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put8(rec->colorOffsets[0], Rr(c));
  p.put8(rec->alphaOffset, AlphaOf(c));
  FillPattern(rec, r, p.bytes, p.mask);
}

// ---- RGB 8 and RGBA 8 ----

void RGB8_SetPixel(RawBitmapData* rec, uint8_t* px, RBColor c) {
  px[rec->colorOffsets[0]] = Rr(c);
  px[rec->colorOffsets[1]] = Gg(c);
  px[rec->colorOffsets[2]] = Bb(c);
}
RBColor RGB8_GetPixel(RawBitmapData* rec, uint8_t* px) {
  return MakeColor(0, px[rec->colorOffsets[0]], px[rec->colorOffsets[1]], px[rec->colorOffsets[2]]);
}
void RGB8_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put8(rec->colorOffsets[0], Rr(c));
  p.put8(rec->colorOffsets[1], Gg(c));
  p.put8(rec->colorOffsets[2], Bb(c));
  FillPattern(rec, r, p.bytes, p.mask);
}

void RGBA8_SetPixel(RawBitmapData* rec, uint8_t* px, RBColor c) {
  RGB8_SetPixel(rec, px, c);
  px[rec->alphaOffset] = AlphaOf(c);
}
RBColor RGBA8_GetPixel(RawBitmapData* rec, uint8_t* px) {
  return RGB8_GetPixel(rec, px) | (static_cast<RBColor>(255 - px[rec->alphaOffset]) << 24);
}
void RGBA8_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put8(rec->colorOffsets[0], Rr(c));
  p.put8(rec->colorOffsets[1], Gg(c));
  p.put8(rec->colorOffsets[2], Bb(c));
  p.put8(rec->alphaOffset, AlphaOf(c));
  FillPattern(rec, r, p.bytes, p.mask);
}

// ---- CMYK 8 and CMYKA 8: the Color's bytes taken raw as K, C, M, Y ----

void CMYK8_SetPixel(RawBitmapData* rec, uint8_t* px, RBColor c) {
  px[rec->colorOffsets[0]] = Rr(c);
  px[rec->colorOffsets[1]] = Gg(c);
  px[rec->colorOffsets[2]] = Bb(c);
  px[rec->keyOffset] = Tt(c);
}
RBColor CMYK8_GetPixel(RawBitmapData* rec, uint8_t* px) {
  return MakeColor(px[rec->keyOffset], px[rec->colorOffsets[0]], px[rec->colorOffsets[1]], px[rec->colorOffsets[2]]);
}
void CMYK8_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put8(rec->colorOffsets[0], Rr(c));
  p.put8(rec->colorOffsets[1], Gg(c));
  p.put8(rec->colorOffsets[2], Bb(c));
  p.put8(rec->keyOffset, Tt(c));
  FillPattern(rec, r, p.bytes, p.mask);
}

// ---- 16-bit fills: each byte of the Color alone, times 257 ----

void Gray16_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put16(rec->colorOffsets[0], static_cast<uint16_t>(Rr(c) * 257));
  FillPattern(rec, r, p.bytes, p.mask);
}
void GrayAlpha16_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put16(rec->colorOffsets[0], static_cast<uint16_t>(Rr(c) * 257));
  p.put16(rec->alphaOffset, static_cast<uint16_t>(AlphaOf(c) * 257));
  FillPattern(rec, r, p.bytes, p.mask);
}
void RGB16_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put16(rec->colorOffsets[0], static_cast<uint16_t>(Rr(c) * 257));
  p.put16(rec->colorOffsets[1], static_cast<uint16_t>(Gg(c) * 257));
  p.put16(rec->colorOffsets[2], static_cast<uint16_t>(Bb(c) * 257));
  FillPattern(rec, r, p.bytes, p.mask);
}
void RGBA16_FillRect(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  p.put16(rec->colorOffsets[0], static_cast<uint16_t>(Rr(c) * 257));
  p.put16(rec->colorOffsets[1], static_cast<uint16_t>(Gg(c) * 257));
  p.put16(rec->colorOffsets[2], static_cast<uint16_t>(Bb(c) * 257));
  p.put16(rec->alphaOffset, static_cast<uint16_t>(AlphaOf(c) * 257));
  FillPattern(rec, r, p.bytes, p.mask);
}

// ---- The tables ----

constexpr RawBitmapFormatOps kGray8Ops = {Gray8_SetPixel,
                                          Gray8_GetPixel,
                                          Gray8_FillRect,
                                          SetICCProfile,
                                          NoSetAlpha,
                                          NoGetAlpha,
                                          NoFillRectAlpha,
                                          NoUnpremultiply,
                                          GetComponentsOf<Read8, 1, false>,
                                          SetComponentsOf<Write8, 1, false>};
constexpr RawBitmapFormatOps kGrayAlpha8Ops = {GrayAlpha8_SetPixel,
                                               GrayAlpha8_GetPixel,
                                               GrayAlpha8_FillRect,
                                               SetICCProfile,
                                               SetAlpha8,
                                               GetAlpha8,
                                               FillRectAlpha8,
                                               Unpremultiply8,
                                               GetComponentsOf<Read8, 2, true>,
                                               SetComponentsOf<Write8, 2, true>};
constexpr RawBitmapFormatOps kRGB8Ops = {RGB8_SetPixel,
                                         RGB8_GetPixel,
                                         RGB8_FillRect,
                                         SetICCProfile,
                                         NoSetAlpha,
                                         NoGetAlpha,
                                         NoFillRectAlpha,
                                         NoUnpremultiply,
                                         GetComponentsOf<Read8, 3, false>,
                                         SetComponentsOf<Write8, 3, false>};
constexpr RawBitmapFormatOps kRGBA8Ops = {RGBA8_SetPixel,
                                          RGBA8_GetPixel,
                                          RGBA8_FillRect,
                                          SetICCProfile,
                                          SetAlpha8,
                                          GetAlpha8,
                                          FillRectAlpha8,
                                          Unpremultiply8,
                                          GetComponentsOf<Read8, 4, true>,
                                          SetComponentsOf<Write8, 4, true>};
constexpr RawBitmapFormatOps kCMYK8Ops = {CMYK8_SetPixel,
                                          CMYK8_GetPixel,
                                          CMYK8_FillRect,
                                          SetICCProfile,
                                          NoSetAlpha,
                                          NoGetAlpha,
                                          NoFillRectAlpha,
                                          NoUnpremultiply,
                                          GetComponentsOf<Read8, 4, false>,
                                          SetComponentsOf<Write8, 4, false>};
constexpr RawBitmapFormatOps kCMYKA8Ops = {CMYK8_SetPixel,
                                           CMYK8_GetPixel,
                                           CMYK8_FillRect,
                                           SetICCProfile,
                                           SetAlpha8,
                                           GetAlpha8,
                                           FillRectAlpha8,
                                           Unpremultiply8,
                                           GetComponentsOf<Read8, 5, true>,
                                           SetComponentsOf<Write8, 5, true>};
constexpr RawBitmapFormatOps kCMYK16Ops = {NoSetPixel,
                                           NoGetPixel,
                                           NoFillRect,
                                           SetICCProfile,
                                           NoSetAlpha,
                                           NoGetAlpha,
                                           NoFillRectAlpha,
                                           Unpremultiply16,
                                           GetComponentsOf<Read16, 4, false>,
                                           SetComponentsOf<Write16, 4, false>};
constexpr RawBitmapFormatOps kCMYKA16Ops = {NoSetPixel,
                                            NoGetPixel,
                                            NoFillRect,
                                            SetICCProfile,
                                            NoSetAlpha,
                                            NoGetAlpha,
                                            NoFillRectAlpha,
                                            Unpremultiply16,
                                            GetComponentsOf<Read16, 5, true>,
                                            SetComponentsOf<Write16, 5, true>};
constexpr RawBitmapFormatOps kRGB16Ops = {NoSetPixel,
                                          NoGetPixel,
                                          RGB16_FillRect,
                                          SetICCProfile,
                                          NoSetAlpha,
                                          NoGetAlpha,
                                          NoFillRectAlpha,
                                          NoUnpremultiply,
                                          GetComponentsOf<Read16, 3, false>,
                                          SetComponentsOf<Write16, 3, false>};
constexpr RawBitmapFormatOps kRGBA16Ops = {NoSetPixel,
                                           NoGetPixel,
                                           RGBA16_FillRect,
                                           SetICCProfile,
                                           NoSetAlpha,
                                           NoGetAlpha,
                                           FillRectAlpha16,
                                           Unpremultiply16,
                                           GetComponentsOf<Read16, 4, true>,
                                           SetComponentsOf<Write16, 4, true>};
constexpr RawBitmapFormatOps kGray16Ops = {NoSetPixel,
                                           NoGetPixel,
                                           Gray16_FillRect,
                                           SetICCProfile,
                                           NoSetAlpha,
                                           NoGetAlpha,
                                           NoFillRectAlpha,
                                           NoUnpremultiply,
                                           GetComponentsOf<Read16, 1, false>,
                                           SetComponentsOf<Write16, 1, false>};
constexpr RawBitmapFormatOps kGrayAlpha16Ops = {NoSetPixel,
                                                NoGetPixel,
                                                GrayAlpha16_FillRect,
                                                SetICCProfile,
                                                NoSetAlpha,
                                                NoGetAlpha,
                                                FillRectAlpha16,
                                                Unpremultiply16,
                                                GetComponentsOf<Read16, 2, true>,
                                                SetComponentsOf<Write16, 2, true>};
constexpr RawBitmapFormatOps kRGBFloatOps = {NoSetPixel,
                                             NoGetPixel,
                                             NoFillRect,
                                             SetICCProfile,
                                             NoSetAlpha,
                                             NoGetAlpha,
                                             NoFillRectAlpha,
                                             NoUnpremultiply,
                                             GetComponentsOf<ReadF, 3, false>,
                                             SetComponentsOf<WriteF, 3, false>};

constexpr uint8_t N = kNoComponent;
constexpr uint8_t kGray = kColorSpaceGray, kRGB = kColorSpaceRGB, kCMYK = kColorSpaceCMYK;

// clang-format off
constexpr FormatLayout kLayouts[] = {
  // format            ch pb dp space  colour     alpha key componentOffsets  float ops                row compositors
  {kFormat_g,          1, 1, 8, kGray, {0, N, N}, N, N, {0, 0, 0, 0, 0},     0, &kGray8Ops,       Gray8ToRGB,       Gray8ToRGBA},
  {kFormat_gA,         2, 2, 8, kGray, {0, N, N}, 1, N, {0, 1, 0, 0, 0},     0, &kGrayAlpha8Ops,  GrayAlpha8ToRGB,  GrayAlpha8ToRGBA},
  {kFormat_Ag,         2, 2, 8, kGray, {1, N, N}, 0, N, {1, 0, 0, 0, 0},     0, &kGrayAlpha8Ops,  GrayAlpha8ToRGB,  GrayAlpha8ToRGBA},
  {kFormat_RGB,        3, 3, 8, kRGB,  {0, 1, 2}, N, N, {0, 1, 2, 0, 0},     0, &kRGB8Ops,        RGB8ToRGB,        RGB8ToRGBA},
  {kFormat_BGR,        3, 3, 8, kRGB,  {2, 1, 0}, N, N, {2, 1, 0, 0, 0},     0, &kRGB8Ops,        RGB8ToRGB,        RGB8ToRGBA},
  {kFormat_RGBA,       4, 4, 8, kRGB,  {0, 1, 2}, 3, N, {0, 1, 2, 3, 0},     0, &kRGBA8Ops,       RGBA8ToRGB,       RGBA8ToRGBA},
  {kFormat_ARGB,       4, 4, 8, kRGB,  {1, 2, 3}, 0, N, {1, 2, 3, 0, 0},     0, &kRGBA8Ops,       RGBA8ToRGB,       RGBA8ToRGBA},
  {kFormat_BGRA,       4, 4, 8, kRGB,  {2, 1, 0}, 3, N, {2, 1, 0, 3, 0},     0, &kRGBA8Ops,       RGBA8ToRGB,       RGBA8ToRGBA},
  {kFormat_ABGR,       4, 4, 8, kRGB,  {3, 2, 1}, 0, N, {3, 2, 1, 0, 0},     0, &kRGBA8Ops,       RGBA8ToRGB,       RGBA8ToRGBA},
  {kFormat_RGBX,       3, 4, 8, kRGB,  {0, 1, 2}, N, N, {0, 1, 2, 3, 0},     0, &kRGB8Ops,        RGB8ToRGB,        RGB8ToRGBA},
  {kFormat_XRGB,       3, 4, 8, kRGB,  {1, 2, 3}, N, N, {1, 2, 3, 0, 0},     0, &kRGB8Ops,        RGB8ToRGB,        RGB8ToRGBA},
  {kFormat_BGRX,       3, 4, 8, kRGB,  {2, 1, 0}, N, N, {2, 1, 0, 3, 0},     0, &kRGB8Ops,        RGB8ToRGB,        RGB8ToRGBA},
  {kFormat_XBGR,       3, 4, 8, kRGB,  {3, 2, 1}, N, N, {3, 2, 1, 0, 0},     0, &kRGB8Ops,        RGB8ToRGB,        RGB8ToRGBA},
  {kFormat_CMYK,       4, 4, 8, kCMYK, {0, 1, 2}, N, 3, {0, 1, 2, 3, 0},     0, &kCMYK8Ops,       nullptr,          nullptr},
  {kFormat_CMYKA,      5, 5, 8, kCMYK, {0, 1, 2}, 4, 3, {0, 1, 2, 3, 4},     0, &kCMYKA8Ops,      nullptr,          nullptr},
  {kFormat_CCMMYYKK,   4, 8, 16, kCMYK, {0, 2, 4}, N, 6, {0, 2, 4, 6, 0},    0, &kCMYK16Ops,      nullptr,          nullptr},
  {kFormat_CCMMYYKKAA, 5, 10, 16, kCMYK, {0, 2, 4}, 8, 6, {0, 2, 4, 6, 8},   0, &kCMYKA16Ops,     nullptr,          nullptr},
  {kFormat_RRGGBB,     3, 6, 16, kRGB, {0, 2, 4}, N, N, {0, 2, 4, 0, 0},     0, &kRGB16Ops,       RGB16ToRGB,       RGB16ToRGBA},
  {kFormat_RRGGBBAA,   4, 8, 16, kRGB, {0, 2, 4}, 6, N, {0, 2, 4, 6, 0},     0, &kRGBA16Ops,      RGBA16ToRGB,      RGBA16ToRGBA},
  {kFormat_gg,         1, 2, 16, kGray, {0, N, N}, N, N, {0, 0, 0, 0, 0},    0, &kGray16Ops,      Gray16ToRGB,      Gray16ToRGBA},
  {kFormat_ggAA,       2, 4, 16, kGray, {0, N, N}, 2, N, {0, 2, 0, 0, 0},    0, &kGrayAlpha16Ops, GrayAlpha16ToRGB, GrayAlpha16ToRGBA},
  {kFormat_RGBf,       3, 12, 32, kRGB, {0, 4, 8}, N, N, {0, 4, 8, 0, 0},    1, &kRGBFloatOps,    RGBFloatToRGB,    RGBFloatToRGBA},
};
// clang-format on

}  // namespace

const FormatLayout* FindFormatLayout(intptr_t format) {
  for (const FormatLayout& l : kLayouts) {
    if (l.format == format) return &l;
  }
  return nullptr;
}

void ApplyFormatLayout(RawBitmapData* rec, const FormatLayout& l, bool withCompositors) {
  rec->channels = l.channels;
  rec->pixelBytes = l.pixelBytes;
  rec->depth = l.depth;
  rec->colorSpace = l.colorSpace;
  std::memcpy(rec->colorOffsets, l.colorOffsets, sizeof rec->colorOffsets);
  rec->alphaOffset = l.alphaOffset;
  rec->keyOffset = l.keyOffset;
  std::memcpy(rec->componentOffsets, l.componentOffsets, sizeof rec->componentOffsets);
  rec->hasAlpha = l.alphaOffset != kNoComponent ? 1 : 0;
  rec->isFloat = l.isFloat;
  rec->formatOps = l.ops;
  rec->rowToRGB = withCompositors ? l.rowToRGB : nullptr;
  rec->rowToRGBA = withCompositors ? l.rowToRGBA : nullptr;
}
