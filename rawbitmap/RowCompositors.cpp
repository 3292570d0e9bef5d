// The row compositors: one source row onto an 8-bit RGB row, with or
// without the destination's alpha. The RGBA 8 compositor over 4-byte
// pixels runs the kernel of PixelKernels.h, which has a vector form.
#include "PixelKernels.h"
#include "RawBitmapInternal.h"

namespace {

// The layout is copied into locals once per row, so the pixel loops need not reread RawBitmapData,
// which writes through a uint8_t pointer might alias. All offsets count bytes from the start of a
// pixel.
struct Dst {
  uint8_t r, g, b, x, a;  // componentOffsets 0 to 3, alphaOffset
  size_t step;
  explicit Dst(const RawBitmapData* d)
      : r(d->componentOffsets[0]),
        g(d->componentOffsets[1]),
        b(d->componentOffsets[2]),
        x(d->componentOffsets[3]),
        a(d->alphaOffset),
        step(static_cast<size_t>(d->pixelBytes)) {}
};

// Grey sources use c0 alone. Offsets are in bytes whatever the sample width, so the 16-bit and
// float rows add them to sp before loading.
struct Src {
  uint8_t c0, c1, c2, a;
  size_t step;
  explicit Src(const RawBitmapData* s)
      : c0(s->componentOffsets[0]),
        c1(s->componentOffsets[1]),
        c2(s->componentOffsets[2]),
        a(s->alphaOffset),
        step(static_cast<size_t>(s->pixelBytes)) {}
};

// Writes the colour (r, g, b) of a source without alpha, and 255 as the
// destination's fourth component when kAlpha.
template <bool kAlpha>
inline void Put(const Dst& d, uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
  p[d.r] = r;
  p[d.g] = g;
  p[d.b] = b;
  // The constant 255 goes through x, the fourth component offset, while BlendPut reaches the alpha
  // through alphaOffset.
  if constexpr (kAlpha) p[d.x] = 255;
}

// Blends (r, g, b) with 8-bit alpha a onto the pixel; with kAlpha the
// destination alpha is combined for every pixel.
template <bool kAlpha>
inline void BlendPut(const Dst& d, uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a) {
  // A source alpha of 0 leaves the colour bytes as they are, so without kAlpha such a pixel is not
  // written at all.
  if (a != 0) {
    // The destination's own alpha takes no part in the colour blend; it is only combined below.
    p[d.r] = Blend8(p[d.r], r, a);
    p[d.g] = Blend8(p[d.g], g, a);
    p[d.b] = Blend8(p[d.b], b, a);
  }
  if constexpr (kAlpha) p[d.a] = CombineAlpha8(a, p[d.a]);
}

// trunc(v / 257) in single precision.
inline uint8_t Reduce16(uint16_t v) { return static_cast<uint8_t>(static_cast<int>(static_cast<float>(v) / 257.0f)); }

inline uint8_t FloatTo8(float f) { return static_cast<uint8_t>(RoundToUnitRange(f, 255.0f)); }

// One grey byte feeds all three colours: 90 becomes (90, 90, 90), plus 255 when kAlpha. A count of
// zero or less writes nothing.
template <bool kAlpha>
void Gray8Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) Put<kAlpha>(d, dp, sp[s.c0], sp[s.c0], sp[s.c0]);
}

template <bool kAlpha>
void GrayAlpha8Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) {
    BlendPut<kAlpha>(d, dp, sp[s.c0], sp[s.c0], sp[s.c0], sp[s.a]);
  }
}

template <bool kAlpha>
void RGB8Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) Put<kAlpha>(d, dp, sp[s.c0], sp[s.c1], sp[s.c2]);
}

template <bool kAlpha>
void RGBA8Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  BlendKernel k;
  // The count is tested first because it is converted to size_t for BlendRow, where a negative
  // value would become huge.
  if (n > 0 && MakeBlendKernel(dst, src, kAlpha, &k)) {
    BlendRow(k, dp, sp, static_cast<size_t>(n));
    return;
  }
  // Layouts for which MakeBlendKernel answers false are blended here pixel by pixel.
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) {
    BlendPut<kAlpha>(d, dp, sp[s.c0], sp[s.c1], sp[s.c2], sp[s.a]);
  }
}

template <bool kAlpha>
void RGB16Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) {
    // Since 257 * 255 is 65535, full intensity gives exactly 255 and 32896 gives 128, while 256
    // truncates to 0.
    Put<kAlpha>(d, dp, Reduce16(Load16(sp + s.c0)), Reduce16(Load16(sp + s.c1)), Reduce16(Load16(sp + s.c2)));
  }
}

// trunc(((s / 257) * a + d * (255 - a)) / 255.0): the sum in single
// precision, the division in double.
inline uint8_t Blend16To8(unsigned d, uint16_t s, unsigned a) {
  // The sample keeps its fraction until the final truncation. With d = 100, s = 32896 and a = 128
  // the sum is 128 * 128 + 100 * 127 = 29084, and the result is 114. The alpha must not exceed
  // 255, or the unsigned 255 - a would wrap.
  float sum = static_cast<float>(s) / 257.0f * static_cast<float>(a) + static_cast<float>(d * (255 - a));
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(sum) / 255.0));
}

template <bool kAlpha>
void RGBA16Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) {
    // Alpha is reduced before the test, so a 16-bit alpha below 257 counts as 0 and leaves the
    // colour alone.
    unsigned a = Reduce16(Load16(sp + s.a));
    if (a != 0) {
      dp[d.r] = Blend16To8(dp[d.r], Load16(sp + s.c0), a);
      dp[d.g] = Blend16To8(dp[d.g], Load16(sp + s.c1), a);
      dp[d.b] = Blend16To8(dp[d.b], Load16(sp + s.c2), a);
    }
    if constexpr (kAlpha) dp[d.a] = CombineAlpha8(a, dp[d.a]);
  }
}

template <bool kAlpha>
void Gray16Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) {
    uint8_t g = Reduce16(Load16(sp + s.c0));
    Put<kAlpha>(d, dp, g, g, g);
  }
}

template <bool kAlpha>
void GrayAlpha16Row(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) {
    // Unlike RGBA16Row, the sample drops to 8 bits before blending: 384 enters the blend as 1, not
    // as about 1.49.
    unsigned g = Reduce16(Load16(sp + s.c0));
    BlendPut<kAlpha>(d, dp, g, g, g, Reduce16(Load16(sp + s.a)));
  }
}

template <bool kAlpha>
void RGBFloatRow(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {
  Dst d(dst);
  Src s(src);
  for (int32_t i = 0; i < n; ++i, dp += d.step, sp += s.step) {
    Put<kAlpha>(d, dp, FloatTo8(LoadFloat(sp + s.c0)), FloatTo8(LoadFloat(sp + s.c1)), FloatTo8(LoadFloat(sp + s.c2)));
  }
}

}  // namespace

// Each kind needs a template named kind##Row above. The macro gives it two functions with external
// linkage, ToRGB and ToRGBA, so the choice of kAlpha is made at compile time and not per pixel.
#define VT_DEFINE_COMPOSITOR(kind)                                                                             \
  void kind##ToRGB(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) {  \
    kind##Row<false>(dst, dp, src, sp, n);                                                                     \
  }                                                                                                            \
  void kind##ToRGBA(RawBitmapData* dst, uint8_t* dp, const RawBitmapData* src, const uint8_t* sp, int32_t n) { \
    kind##Row<true>(dst, dp, src, sp, n);                                                                      \
  }
VT_ROW_COMPOSITORS(VT_DEFINE_COMPOSITOR)
#undef VT_DEFINE_COMPOSITOR
