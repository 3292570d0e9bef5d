// Drawing: FillRect, FillRectAlpha, DrawLine, DrawLineAntialiased and
// DrawBitmap.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "RawBitmapInternal.h"

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// ---- Rectangles ----

// The rectangle (x, y, width, height) clipped to the bitmap; false when
// nothing of it lies inside.
bool Clip(const RawBitmapData* rec, RBInteger x, RBInteger y, RBInteger width, RBInteger height, ClipRect* out) {
  Int128 left = std::max<Int128>(x, 0), top = std::max<Int128>(y, 0);
  Int128 right = Int128{x} + width - 1, bottom = Int128{y} + height - 1;
  if (right < 0 || left >= rec->width || bottom < 0 || top >= rec->height) return false;
  right = std::min<Int128>(right, rec->width - 1);
  bottom = std::min<Int128>(bottom, rec->height - 1);
  if (right < left || bottom < top) return false;
  *out = ClipRect{static_cast<intptr_t>(left), static_cast<intptr_t>(top), static_cast<intptr_t>(right),
                  static_cast<intptr_t>(bottom)};
  return true;
}

// ---- Lines ----
//
// Both line methods follow the error-driven algorithm step by step, but
// find each step's state from its index instead of carrying it from the
// first end point, so that only the steps that can touch the bitmap are
// visited however far away the end points lie.
//
// With a and b the distances along x and y, the algorithm advances the
// major axis (x when a >= b) at every step; at step t the minor coordinate
// has advanced by floor((2tm + M) / 2M) (plain) or floor((2t + 1)m / 2M)
// (anti-aliased), M and m being the major and minor distances. Arithmetic
// is 128-bit, so that any two Integer end points are exact.

struct Line {
  Int128 x1, y1, sx, sy;
  UInt128 a, b;  // |x2 - x1|, |y2 - y1|
  bool xMajor;
  Line(RBInteger X1, RBInteger Y1, RBInteger X2, RBInteger Y2)
      : x1(X1), y1(Y1), sx(X1 < X2 ? 1 : -1), sy(Y1 < Y2 ? 1 : -1) {
    Int128 dx = Int128{X2} - X1, dy = Int128{Y2} - Y1;
    a = static_cast<UInt128>(dx < 0 ? -dx : dx);
    b = static_cast<UInt128>(dy < 0 ? -dy : dy);
    xMajor = a >= b;
  }
  UInt128 major() const { return xMajor ? a : b; }
  UInt128 minor() const { return xMajor ? b : a; }
  // The steps t in [0, major] whose major coordinate lies in [lo, hi];
  // false when there are none.
  bool Steps(Int128 lo, Int128 hi, UInt128* first, UInt128* last) const {
    Int128 start = xMajor ? x1 : y1, dir = xMajor ? sx : sy;
    // coordinate(t) = start + dir * t
    Int128 tLo = dir > 0 ? lo - start : start - hi;
    Int128 tHi = dir > 0 ? hi - start : start - lo;
    tLo = std::max<Int128>(tLo, 0);
    tHi = std::min<Int128>(tHi, static_cast<Int128>(major()));
    if (tHi < tLo) return false;
    *first = static_cast<UInt128>(tLo);
    *last = static_cast<UInt128>(tHi);
    return true;
  }
  Int128 X(UInt128 major, UInt128 minor) const { return x1 + sx * static_cast<Int128>(xMajor ? major : minor); }
  Int128 Y(UInt128 major, UInt128 minor) const { return y1 + sy * static_cast<Int128>(xMajor ? minor : major); }
};

// t * m = q * M + r, carried from step to step.
struct MinorCursor {
  UInt128 q, r, m, M;
  MinorCursor(UInt128 t, UInt128 minor, UInt128 major) : m(minor), M(major) {
    UInt128 p = t * minor;
    q = major ? p / major : 0;
    r = major ? p % major : 0;
  }
  void Next() {
    r += m;
    if (r >= M && M) {
      r -= M;
      ++q;
    }
  }
};

bool Inside(const RawBitmapData* rec, Int128 x, Int128 y) {
  return x >= 0 && y >= 0 && x < rec->width && y < rec->height;
}

// Line colour over the old colour: each byte (line * (255 - w) + old * w) >> 8.
void BlendPixel(RawBitmapData* rec, Int128 x, Int128 y, Int128 weight, RBColor color) {
  if (!Inside(rec, x, y)) return;
  unsigned w = static_cast<unsigned>(static_cast<uint64_t>(weight) & 0xFF);
  uint8_t* px = PixelAddress(rec, static_cast<intptr_t>(x), static_cast<intptr_t>(y));
  RBColor old = rec->formatOps->GetPixel(rec, px);
  RBColor mixed = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    unsigned l = (color >> shift) & 0xFF, o = (old >> shift) & 0xFF;
    mixed |= (((l * (255 - w) + o * w) >> 8) & 0xFF) << shift;
  }
  rec->formatOps->SetPixel(rec, px, mixed);
}

// trunc(sqrt(a² + b²)) in single precision; 1 for a point. A distance beyond
// the integer range (end points near the limits) is kept at its largest.
Int128 AntialiasDistance(UInt128 a, UInt128 b) {
  if (a + b == 0) return 1;
  float fa = static_cast<float>(a), fb = static_cast<float>(b);
  float ed = std::sqrt(fa * fa + fb * fb);
  if (!(ed < 1.8446744e19f)) return static_cast<Int128>(std::numeric_limits<uint64_t>::max());
  return static_cast<Int128>(static_cast<uint64_t>(ed));
}

}  // namespace

void RawBitmap_FillRect(REALobject instance, RBInteger x, RBInteger y, RBInteger width, RBInteger height,
                        RBColor color) {
  RawBitmapData* rec = RawBitmapRecord(instance);
  ClipRect r;
  if (Clip(rec, x, y, width, height, &r) && RefreshRawBitmapPixels(rec)) rec->formatOps->FillRect(rec, r, color);
}

void RawBitmap_FillRectAlpha(REALobject instance, RBInteger x, RBInteger y, RBInteger width, RBInteger height,
                             uint8_t alpha) {
  RawBitmapData* rec = RawBitmapRecord(instance);
  ClipRect r;
  if (Clip(rec, x, y, width, height, &r) && RefreshRawBitmapPixels(rec)) rec->formatOps->FillRectAlpha(rec, r, alpha);
}

void RawBitmap_DrawLine(REALobject instance, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2, RBColor color) {
  RawBitmapData* rec = RawBitmapRecord(instance);
  if (!RefreshRawBitmapPixels(rec)) return;
  Line line(x1, y1, x2, y2);
  UInt128 t, last;
  Int128 extent = line.xMajor ? rec->width : rec->height;
  if (!line.Steps(0, extent - 1, &t, &last)) return;
  const UInt128 M = line.major();
  MinorCursor c(t, line.minor(), M);
  for (;; c.Next(), ++t) {
    UInt128 j = c.q + (2 * c.r >= M && M ? 1 : 0);
    Int128 x = line.X(t, j), y = line.Y(t, j);
    if (Inside(rec, x, y)) {
      rec->formatOps->SetPixel(rec, PixelAddress(rec, static_cast<intptr_t>(x), static_cast<intptr_t>(y)), color);
    }
    if (t == last) break;
  }
}

void RawBitmap_DrawLineAntialiased(REALobject instance, RBInteger x1, RBInteger y1, RBInteger x2, RBInteger y2,
                                   RBColor color) {
  RawBitmapData* rec = RawBitmapRecord(instance);
  if (!RefreshRawBitmapPixels(rec)) return;
  Line line(x1, y1, x2, y2);
  const Int128 a = static_cast<Int128>(line.a), b = static_cast<Int128>(line.b);
  const Int128 ed = AntialiasDistance(line.a, line.b);
  // Every pixel a step touches is its own or a neighbour.
  UInt128 t, last;
  Int128 extent = line.xMajor ? rec->width : rec->height;
  if (!line.Steps(-1, extent, &t, &last)) return;
  const UInt128 M = line.major();
  MinorCursor c(t, line.minor(), M);
  const Int128 MM = static_cast<Int128>(M);
  for (;; c.Next(), ++t) {
    // j = q + carry; E = err - a + b.
    bool carry = M && 2 * c.r + line.minor() >= 2 * M;
    UInt128 j = c.q + (carry ? 1 : 0);
    Int128 r = static_cast<Int128>(c.r);
    Int128 E = line.xMajor ? (carry ? MM : 0) - r : r - (carry ? MM : 0);
    Int128 err = a - b + E;
    Int128 x = line.X(t, j), y = line.Y(t, j);
    BlendPixel(rec, x, y, (E < 0 ? -E : E) * 255 / ed, color);
    const UInt128 xSteps = line.xMajor ? t : j, ySteps = line.xMajor ? j : t;
    const Int128 e2 = err;
    if (2 * e2 >= -a) {
      if (xSteps == line.a) return;
      if (e2 + b < ed) BlendPixel(rec, x, y + line.sy, (e2 + b) * 255 / ed, color);
    }
    if (2 * e2 <= b) {
      if (ySteps == line.b) return;
      if (a - e2 < ed) BlendPixel(rec, x + line.sx, y, (a - e2) * 255 / ed, color);
    }
    if (t == last) return;
  }
}

// ---- DrawBitmap ----

namespace {

// A component list: byte offsets of the listed components within a pixel.
struct Components {
  uint8_t at[4];
  int count;
};

template <int kDepth>
struct Depth;
template <>
struct Depth<8> {
  using T = unsigned;
  static T Get(const uint8_t* p) { return *p; }
  static void Put(uint8_t* p, T v) { *p = static_cast<uint8_t>(v); }
  static T FromLuma(double v) { return Trunc8(v); }
};
template <>
struct Depth<16> {
  using T = unsigned;
  static T Get(const uint8_t* p) { return Load16(p); }
  static void Put(uint8_t* p, T v) { Store16(p, static_cast<uint16_t>(v)); }
  static T FromLuma(double v) { return Trunc16(v); }
};
template <>
struct Depth<32> {
  using T = float;
  static T Get(const uint8_t* p) { return LoadFloat(p); }
  static void Put(uint8_t* p, T v) { StoreFloat(p, v); }
  static T FromLuma(double v) { return static_cast<float>(v); }
};

double Luma(double r, double g, double b) { return g * 0.7154 + r * 0.2125 + b * 0.0721; }

// trunc(((65535 - a) * d + a * s) / 65535) in single precision.
unsigned Blend16(unsigned d, unsigned s, unsigned a) {
  float v = (static_cast<float>(65535 - a) * static_cast<float>(d) + static_cast<float>(a) * static_cast<float>(s)) /
            65535.0f;
  return Trunc16(v);
}
unsigned CombineAlpha16(unsigned a, unsigned b) {
  float A = static_cast<float>(a) / 65535.0f, B = static_cast<float>(b) / 65535.0f;
  return Trunc16((A + B - A * B) * 65535.0f);
}

struct DrawJob {
  RawBitmapData* dst;
  const RawBitmapData* src;
  const uint8_t* srcBase;  // first source pixel drawn
  intptr_t srcRowBytes;
  uint8_t* dstBase;  // first destination pixel drawn
  intptr_t rows, count;
  Components dl, sl;
  bool luma;
};

template <int kDepth>
void DrawGeneral(const DrawJob& j) {
  using D = Depth<kDepth>;
  const RawBitmapData* S = j.src;
  RawBitmapData* Dd = j.dst;
  const bool srcAlpha = S->hasAlpha, dstAlpha = Dd->hasAlpha;
  const size_t spb = static_cast<size_t>(S->pixelBytes), dpb = static_cast<size_t>(Dd->pixelBytes);
  const uint8_t r0 = S->componentOffsets[0], g0 = S->componentOffsets[1], b0 = S->componentOffsets[2];
  for (intptr_t row = 0; row < j.rows; ++row) {
    const uint8_t* s = j.srcBase + row * j.srcRowBytes;
    uint8_t* d = j.dstBase + row * Dd->rowBytes;
    for (intptr_t i = 0; i < j.count; ++i, s += spb, d += dpb) {
      typename D::T v[4];
      if (j.luma) {
        v[0] = D::FromLuma(Luma(static_cast<double>(D::Get(s + r0)), static_cast<double>(D::Get(s + g0)),
                                static_cast<double>(D::Get(s + b0))));
      } else {
        for (int k = 0; k < j.dl.count; ++k) v[k] = D::Get(s + j.sl.at[k]);
      }
      if constexpr (kDepth == 32) {
        for (int k = 0; k < j.dl.count; ++k) D::Put(d + j.dl.at[k], v[k]);
      } else {
        if (srcAlpha) {
          unsigned a = D::Get(s + S->alphaOffset);
          if (a != 0) {
            for (int k = 0; k < j.dl.count; ++k) {
              unsigned old = D::Get(d + j.dl.at[k]);
              D::Put(d + j.dl.at[k], kDepth == 8 ? Blend8(old, v[k], a) : Blend16(old, v[k], a));
            }
          }
          if (dstAlpha) {
            unsigned b = D::Get(d + Dd->alphaOffset);
            D::Put(d + Dd->alphaOffset, kDepth == 8 ? CombineAlpha8(a, b) : CombineAlpha16(a, b));
          }
        } else {
          for (int k = 0; k < j.dl.count; ++k) D::Put(d + j.dl.at[k], v[k]);
          if (dstAlpha) D::Put(d + Dd->alphaOffset, kDepth == 8 ? 255u : 65535u);
        }
      }
    }
  }
}

Components ColourList(const RawBitmapData* rec) {
  switch (rec->colorSpace) {
    case kColorSpaceGray:
      return {{rec->colorOffsets[0], 0, 0, 0}, 1};
    case kColorSpaceCMYK:
      return {{rec->colorOffsets[0], rec->colorOffsets[1], rec->colorOffsets[2], rec->keyOffset}, 4};
    default:
      return {{rec->colorOffsets[0], rec->colorOffsets[1], rec->colorOffsets[2], 0}, 3};
  }
}

// The lists of step 5, or false when the pair draws nothing.
bool ComponentLists(const RawBitmapData* D, const RawBitmapData* S, DrawJob* j) {
  j->dl = ColourList(D);
  if (D->colorSpace == S->colorSpace) {
    j->sl = ColourList(S);
  } else if (D->colorSpace == kColorSpaceRGB && S->colorSpace == kColorSpaceGray) {
    j->sl = {{S->colorOffsets[0], S->colorOffsets[0], S->colorOffsets[0], 0}, 3};
  } else if (D->colorSpace == kColorSpaceGray && S->colorSpace == kColorSpaceRGB) {
    j->sl = ColourList(S);
  } else {
    return false;
  }
  j->luma = D->channels < 3 && S->channels > 2;
  return true;
}

}  // namespace

void RawBitmap_DrawBitmap(REALobject instance, REALobject source, RBInteger x, RBInteger y) {
  if (!source) return;
  RawBitmapData* D = RawBitmapRecord(instance);
  RawBitmapData* S = RawBitmapRecord(source);
  if (!RefreshRawBitmapPixels(D) || !RefreshRawBitmapPixels(S)) return;
  Int128 X = x, Y = y;
  if (Y + S->height < 0 || Y > D->height || X + S->width < 0 || X > D->width) return;
  Int128 dRow0 = std::max<Int128>(Y, 0), dRow1 = std::min<Int128>(D->height, Y + S->height);
  Int128 dCol0 = std::max<Int128>(X, 0), dCol1 = std::min<Int128>(D->width, X + S->width);
  if (dRow1 <= dRow0 || dCol1 <= dCol0) return;
  const intptr_t rows = static_cast<intptr_t>(dRow1 - dRow0), count = static_cast<intptr_t>(dCol1 - dCol0);
  const intptr_t sRow0 = static_cast<intptr_t>(std::max<Int128>(-Y, 0));
  const intptr_t sCol0 = static_cast<intptr_t>(std::max<Int128>(-X, 0));

  DrawJob job{};
  job.dst = D;
  job.src = S;
  job.rows = rows;
  job.count = count;
  job.dstBase = PixelAddress(D, static_cast<intptr_t>(dCol0), static_cast<intptr_t>(dRow0));
  job.srcBase = PixelAddress(S, sCol0, sRow0);
  job.srcRowBytes = S->rowBytes;

  RowCompositor compositor = nullptr;
  bool general = false;
  if (D->colorSpace == kColorSpaceRGB && D->depth == 8 && S->rowToRGB) {
    compositor = D->hasAlpha ? S->rowToRGBA : S->rowToRGB;
  }
  if (!compositor) {
    if (S->depth != D->depth || S->isFloat != D->isFloat || !ComponentLists(D, S, &job)) return;
    general = true;
  }

  // Drawing a bitmap onto itself (or onto a bitmap over the same memory)
  // draws the source as it was before the call.
  const size_t rowSpan = static_cast<size_t>(count * S->pixelBytes);
  uint8_t* copy = nullptr;
  const uintptr_t srcStart = reinterpret_cast<uintptr_t>(job.srcBase);
  const uintptr_t dstStart = reinterpret_cast<uintptr_t>(job.dstBase);
  const uintptr_t srcEnd = srcStart + static_cast<uintptr_t>((rows - 1) * S->rowBytes) + rowSpan;
  const uintptr_t dstEnd = dstStart + static_cast<uintptr_t>((rows - 1) * D->rowBytes + count * D->pixelBytes);
  if (srcStart < dstEnd && dstStart < srcEnd) {
    copy = static_cast<uint8_t*>(std::malloc(rowSpan * static_cast<size_t>(rows)));
    if (!copy) return;
    for (intptr_t r = 0; r < rows; ++r) std::memcpy(copy + r * rowSpan, job.srcBase + r * S->rowBytes, rowSpan);
    job.srcBase = copy;
    job.srcRowBytes = static_cast<intptr_t>(rowSpan);
  }

  if (!general) {
    for (intptr_t r = 0; r < rows; ++r) {
      uint8_t* dp = job.dstBase + r * D->rowBytes;
      const uint8_t* sp = job.srcBase + r * job.srcRowBytes;
      for (intptr_t done = 0; done < count;) {
        int32_t n = static_cast<int32_t>(std::min<intptr_t>(count - done, std::numeric_limits<int32_t>::max()));
        compositor(D, dp + done * D->pixelBytes, S, sp + done * S->pixelBytes, n);
        done += n;
      }
    }
  } else if (D->depth == 8) {
    DrawGeneral<8>(job);
  } else if (D->depth == 16) {
    DrawGeneral<16>(job);
  } else {
    DrawGeneral<32>(job);
  }
  std::free(copy);
}
