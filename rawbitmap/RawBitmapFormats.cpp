// The 22 formats: their layouts, and the thirteen operation tables that
// read and write their pixels.
#include <cstdlib>
#include <iterator>

#include "PixelKernels.h"
#include "RawBitmapInternal.h"

namespace {

// ---- What an operation set keeps in a pixel ----

// The components of one operation set, in logical order: the colours, the
// CMYK key, then alpha. Where each lies in a pixel is the record's business
// (colorOffsets, keyOffset, alphaOffset, componentOffsets), so one set
// serves every byte order; a format's unused X byte is none of them.
struct Placement {
  uint8_t componentBytes;  // 1, 2 (16-bit) or 4 (float)
  uint8_t colours;         // 1 (gray) or 3 (R, G, B; C, M, Y)
  bool key;
  bool alpha;
  constexpr int components() const { return colours + (key ? 1 : 0) + (alpha ? 1 : 0); }
};

constexpr Placement kGray8 = {1, 1, false, false};
constexpr Placement kGrayAlpha8 = {1, 1, false, true};
constexpr Placement kRGB8 = {1, 3, false, false};
constexpr Placement kRGBA8 = {1, 3, false, true};
constexpr Placement kCMYK8 = {1, 3, true, false};
constexpr Placement kCMYKA8 = {1, 3, true, true};
constexpr Placement kCMYK16 = {2, 3, true, false};
constexpr Placement kCMYKA16 = {2, 3, true, true};
constexpr Placement kRGB16 = {2, 3, false, false};
constexpr Placement kRGBA16 = {2, 3, false, true};
constexpr Placement kGray16 = {2, 1, false, false};
constexpr Placement kGrayAlpha16 = {2, 1, false, true};
constexpr Placement kRGBFloat = {4, 3, false, false};

// ---- Where a Color goes ----
//
// One rule for every set: a host Color &hTTRRGGBB gives RR, GG and BB to the
// colours in that order (a gray takes RR alone), and TT to the key, or else
// 255 - TT to alpha; with a key the Color does not reach alpha (CMYK takes
// the Color's bytes raw). A component takes its byte as it is (8-bit) or
// times 257 (16-bit).

// Calls at(offset, shift, inverted) for each component the Color reaches:
// the component at `offset` holds the Color's byte at bit `shift`, or 255
// minus it when `inverted`.
template <Placement P, typename At>
void ForEachColourByte(const RawBitmapData* rec, At&& at) {
  static_assert(P.componentBytes <= 2, "a Color has no float placement");
  for (int i = 0; i < P.colours; ++i) at(rec->colorOffsets[i], 16 - 8 * i, false);
  if constexpr (P.key) {
    at(rec->keyOffset, 24, false);
  } else if constexpr (P.alpha) {
    at(rec->alphaOffset, 24, true);
  }
}

constexpr uint8_t Flip(uint8_t v, bool inverted) { return inverted ? static_cast<uint8_t>(255 - v) : v; }
constexpr uint8_t ColourByte(RBColor c, int shift, bool inverted) {
  return Flip(static_cast<uint8_t>(c >> shift), inverted);
}

template <int kBytes>
void StoreComponent(uint8_t* p, uint8_t v) {
  if constexpr (kBytes == 1) {
    *p = v;
  } else {
    Store16(p, static_cast<uint16_t>(v * 257));
  }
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
    const size_t rows = static_cast<size_t>(r.bottom - r.top + 1);
    const size_t rowBytes = static_cast<size_t>(rec->rowBytes);
    uint8_t* const first = PixelAddress(rec, r.left, r.top);
    // Whole rows without padding between them are one run.
    if (4 * count == rowBytes) return Fill4Rows(first, count * rows, 1, 0, v, FillStoresFor(4 * count * rows, 1));
    return Fill4Rows(first, count, rows, rowBytes, v, FillStoresFor(4 * count, rows));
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
  template <int kBytes>
  void put(uint8_t offset, uint8_t v) {
    StoreComponent<kBytes>(bytes + offset, v);
    for (int i = 0; i < kBytes; ++i) mask[offset + i] = true;
  }
  void fill(RawBitmapData* rec, const ClipRect& r) const { FillPattern(rec, r, bytes, mask); }
};

// ---- Colour slots ----

template <Placement P>
void SetPixelOf(RawBitmapData* rec, uint8_t* px, RBColor c) {
  static_assert(P.componentBytes == 1);
  ForEachColourByte<P>(rec, [&](uint8_t offset, int shift, bool inverted) {
    StoreComponent<1>(px + offset, ColourByte(c, shift, inverted));
  });
}

template <Placement P>
RBColor GetPixelOf(RawBitmapData* rec, uint8_t* px) {
  static_assert(P.componentBytes == 1);
  RBColor c = 0;
  ForEachColourByte<P>(rec, [&](uint8_t offset, int shift, bool inverted) {
    c |= static_cast<RBColor>(Flip(px[offset], inverted)) << shift;
  });
  // A gray reads back into all three colours.
  if constexpr (P.colours == 1) c |= (c >> 16 & 0xFF) * 0x0101u;
  return c;
}

template <Placement P>
void FillRectOf(RawBitmapData* rec, ClipRect r, RBColor c) {
  Pattern p;
  ForEachColourByte<P>(rec, [&](uint8_t offset, int shift, bool inverted) {
    p.put<P.componentBytes>(offset, ColourByte(c, shift, inverted));
  });
  p.fill(rec, r);
}

// ---- Alpha slots ----

void SetAlpha8(RawBitmapData* rec, uint8_t* px, uint8_t alpha) { px[rec->alphaOffset] = alpha; }
uint8_t GetAlpha8(RawBitmapData* rec, uint8_t* px) { return px[rec->alphaOffset]; }

template <Placement P>
void FillRectAlphaOf(RawBitmapData* rec, ClipRect r, uint8_t alpha) {
  static_assert(P.alpha);
  Pattern p;
  p.put<P.componentBytes>(rec->alphaOffset, alpha);
  p.fill(rec, r);
}

// ---- Components ----

template <Placement P>
float ReadComponent(const uint8_t* p) {
  if constexpr (P.componentBytes == 1) {
    return static_cast<float>(*p) / 255.0f;
  } else if constexpr (P.componentBytes == 2) {
    return static_cast<float>(Load16(p)) / 65535.0f;
  } else {
    return LoadFloat(p);
  }
}

template <Placement P>
void WriteComponent(uint8_t* p, float v) {
  if constexpr (P.componentBytes == 1) {
    *p = Trunc8(v * 255.0f);
  } else if constexpr (P.componentBytes == 2) {
    Store16(p, Trunc16(v * 65535.0f));
  } else {
    StoreFloat(p, v);
  }
}

// GetComponents and SetComponents over the set's components: r, g, b, k in
// that order, alpha (when the set has it) last.
template <Placement P>
void GetComponentsOf(RawBitmapData* rec, uint8_t* px, float* r, float* g, float* b, float* k, float* a) {
  constexpr int n = P.components();
  float* out[5] = {r, g, b, k, nullptr};
  if constexpr (P.alpha) out[n - 1] = a;
  for (int i = 0; i < n; ++i) {
    if (out[i]) *out[i] = ReadComponent<P>(px + rec->componentOffsets[i]);
  }
}

template <Placement P>
void SetComponentsOf(RawBitmapData* rec, uint8_t* px, float r, float g, float b, float k, float a) {
  constexpr int n = P.components();
  float in[5] = {r, g, b, k, 0};
  if constexpr (P.alpha) in[n - 1] = a;
  for (int i = 0; i < n; ++i) WriteComponent<P>(px + rec->componentOffsets[i], in[i]);
}

// ---- Slots shared by several tables ----

void NoSetPixel(RawBitmapData*, uint8_t*, RBColor) {}
RBColor NoGetPixel(RawBitmapData*, uint8_t*) { return 0; }
void NoFillRect(RawBitmapData*, ClipRect, RBColor) {}
void NoSetAlpha(RawBitmapData*, uint8_t*, uint8_t) {}
uint8_t NoGetAlpha(RawBitmapData*, uint8_t*) { return 0; }
void NoFillRectAlpha(RawBitmapData*, ClipRect, uint8_t) {}
void NoUnpremultiply(RawBitmapData*) {}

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

// ---- The tables ----
//
// The 8-bit sets have every colour slot; the 16-bit sets fill but neither
// set nor read a Color, and only RGBA 16 and gray+alpha 16 fill alpha. The
// CMYK 16 table holds the 16-bit unpremultiply routine although its format
// has no alpha (the routine then does nothing).

constexpr RawBitmapFormatOps kGray8Ops = {
    SetPixelOf<kGray8>, GetPixelOf<kGray8>, FillRectOf<kGray8>, SetICCProfile,           NoSetAlpha,
    NoGetAlpha,         NoFillRectAlpha,    NoUnpremultiply,    GetComponentsOf<kGray8>, SetComponentsOf<kGray8>};
constexpr RawBitmapFormatOps kGrayAlpha8Ops = {SetPixelOf<kGrayAlpha8>,
                                               GetPixelOf<kGrayAlpha8>,
                                               FillRectOf<kGrayAlpha8>,
                                               SetICCProfile,
                                               SetAlpha8,
                                               GetAlpha8,
                                               FillRectAlphaOf<kGrayAlpha8>,
                                               Unpremultiply8,
                                               GetComponentsOf<kGrayAlpha8>,
                                               SetComponentsOf<kGrayAlpha8>};
constexpr RawBitmapFormatOps kRGB8Ops = {
    SetPixelOf<kRGB8>, GetPixelOf<kRGB8>, FillRectOf<kRGB8>, SetICCProfile,          NoSetAlpha,
    NoGetAlpha,        NoFillRectAlpha,   NoUnpremultiply,   GetComponentsOf<kRGB8>, SetComponentsOf<kRGB8>};
constexpr RawBitmapFormatOps kRGBA8Ops = {
    SetPixelOf<kRGBA8>, GetPixelOf<kRGBA8>,      FillRectOf<kRGBA8>, SetICCProfile,           SetAlpha8,
    GetAlpha8,          FillRectAlphaOf<kRGBA8>, Unpremultiply8,     GetComponentsOf<kRGBA8>, SetComponentsOf<kRGBA8>};
constexpr RawBitmapFormatOps kCMYK8Ops = {
    SetPixelOf<kCMYK8>, GetPixelOf<kCMYK8>, FillRectOf<kCMYK8>, SetICCProfile,           NoSetAlpha,
    NoGetAlpha,         NoFillRectAlpha,    NoUnpremultiply,    GetComponentsOf<kCMYK8>, SetComponentsOf<kCMYK8>};
constexpr RawBitmapFormatOps kCMYKA8Ops = {SetPixelOf<kCMYKA8>,
                                           GetPixelOf<kCMYKA8>,
                                           FillRectOf<kCMYKA8>,
                                           SetICCProfile,
                                           SetAlpha8,
                                           GetAlpha8,
                                           FillRectAlphaOf<kCMYKA8>,
                                           Unpremultiply8,
                                           GetComponentsOf<kCMYKA8>,
                                           SetComponentsOf<kCMYKA8>};
constexpr RawBitmapFormatOps kCMYK16Ops = {NoSetPixel,
                                           NoGetPixel,
                                           NoFillRect,
                                           SetICCProfile,
                                           NoSetAlpha,
                                           NoGetAlpha,
                                           NoFillRectAlpha,
                                           Unpremultiply16,
                                           GetComponentsOf<kCMYK16>,
                                           SetComponentsOf<kCMYK16>};
constexpr RawBitmapFormatOps kCMYKA16Ops = {NoSetPixel,
                                            NoGetPixel,
                                            NoFillRect,
                                            SetICCProfile,
                                            NoSetAlpha,
                                            NoGetAlpha,
                                            NoFillRectAlpha,
                                            Unpremultiply16,
                                            GetComponentsOf<kCMYKA16>,
                                            SetComponentsOf<kCMYKA16>};
constexpr RawBitmapFormatOps kRGB16Ops = {
    NoSetPixel, NoGetPixel,      FillRectOf<kRGB16>, SetICCProfile,           NoSetAlpha,
    NoGetAlpha, NoFillRectAlpha, NoUnpremultiply,    GetComponentsOf<kRGB16>, SetComponentsOf<kRGB16>};
constexpr RawBitmapFormatOps kRGBA16Ops = {NoSetPixel,
                                           NoGetPixel,
                                           FillRectOf<kRGBA16>,
                                           SetICCProfile,
                                           NoSetAlpha,
                                           NoGetAlpha,
                                           FillRectAlphaOf<kRGBA16>,
                                           Unpremultiply16,
                                           GetComponentsOf<kRGBA16>,
                                           SetComponentsOf<kRGBA16>};
constexpr RawBitmapFormatOps kGray16Ops = {
    NoSetPixel,      NoGetPixel,      FillRectOf<kGray16>,      SetICCProfile,           NoSetAlpha, NoGetAlpha,
    NoFillRectAlpha, NoUnpremultiply, GetComponentsOf<kGray16>, SetComponentsOf<kGray16>};
constexpr RawBitmapFormatOps kGrayAlpha16Ops = {NoSetPixel,
                                                NoGetPixel,
                                                FillRectOf<kGrayAlpha16>,
                                                SetICCProfile,
                                                NoSetAlpha,
                                                NoGetAlpha,
                                                FillRectAlphaOf<kGrayAlpha16>,
                                                Unpremultiply16,
                                                GetComponentsOf<kGrayAlpha16>,
                                                SetComponentsOf<kGrayAlpha16>};
constexpr RawBitmapFormatOps kRGBFloatOps = {NoSetPixel,
                                             NoGetPixel,
                                             NoFillRect,
                                             SetICCProfile,
                                             NoSetAlpha,
                                             NoGetAlpha,
                                             NoFillRectAlpha,
                                             NoUnpremultiply,
                                             GetComponentsOf<kRGBFloat>,
                                             SetComponentsOf<kRGBFloat>};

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
