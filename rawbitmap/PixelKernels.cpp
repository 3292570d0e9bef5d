#include "PixelKernels.h"

#include <cstring>
#include <initializer_list>

#include "CpuFeatures.h"

namespace {

uint8_t Blend8(unsigned d, unsigned s, unsigned a) {
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>((255 - a) * d + s * a) / 255.0));
}

uint8_t CombineAlpha8(unsigned a, unsigned b) {
  float A = static_cast<float>(a) / 255.0f;
  float B = static_cast<float>(b) / 255.0f;
  return static_cast<uint8_t>(static_cast<int>((A + B - A * B) * 255.0f));
}

}  // namespace

bool HasAvx2Kernels() { return CpuHas(kCpuAvx2 | kCpuFma); }

void Fill4Scalar(uint8_t* p, size_t n, uint32_t v) {
  for (size_t i = 0; i < n; ++i) std::memcpy(p + 4 * i, &v, 4);
}

bool HasAvx512Fill() { return CpuHas(kCpuAvx512f); }

namespace {

using VectorFill = void (*)(uint8_t*, size_t, size_t, size_t, uint32_t, FillStores);

VectorFill ChooseVectorFill() {
  if (HasAvx512Fill()) return Fill4RowsAvx512;
  if (HasAvx2Kernels()) return Fill4RowsAvx2;
  return nullptr;
}

// Where each kind of store wins, measured with the fill repeated over one
// buffer (the RawBitmap benchmark's Fill4Kernel, and the kinds timed in
// turn with each other), on an
// AMD EPYC (Zen 5: 1 MiB of L2 per core, 32 MiB of L3 per core complex)
// shared with other work. The processor's own report of its last-level
// cache (sysconf, CPUID) says 508 MiB there, the L3 of the whole package,
// of which one core fills only its complex's share; so the bounds are fixed
// from the measurements instead:
// - up to 1 MiB the fill stays in L2, where asking ahead costs (1.0 to 1.5
//   times the plain stores' time);
// - from 2 MiB to 6 MiB, lines asked for 1 KiB ahead come from L3 in time
//   (0.82 to 0.95 of the plain time); from 8 MiB on they gain little or
//   lose (0.83 to 1.2) as the fill meets other work's share of L3, and from
//   16 MiB on they lose (1.1 to 1.3);
// - non-temporal stores take 1.7 to 4 times as long up to 12 MiB, and from
//   24 to 32 MiB about as long (0.88 to 1.08, by how busy memory is); at
//   64 MiB they win (0.73 to 0.84), where the plain stores' reads for
//   ownership and write-backs go out to memory. While the other cores kept
//   memory saturated they lost at 128 and 256 MiB as well (1.1 to 1.4; 0.72
//   to 0.75 otherwise). They start at the L3 of one core complex.
constexpr size_t kAheadFromBytes = size_t{2} << 20;
constexpr size_t kAheadBelowBytes = size_t{8} << 20;
constexpr size_t kAroundCachesFromBytes = size_t{32} << 20;

// Rows apart from each other (a rectangle narrower than its bitmap), with
// the fill repeated over rows 4 KiB apart (the benchmark's Fill4RowsKernel)
// and through the host against pixman_fill, each row being at most a few
// lines on a page of its own: stores around the caches, ordered once after
// all rows, take 0.34 to 0.86 of the plain stores' time from 8 MiB on (rows
// of 64 B to 1 KiB; 8 to 128 MiB), and 1.2 to 1.3 times as long at 2 MiB and
// below. Lines asked for 1 KiB ahead lie past a short row, where they cost
// (1.0 to 2.0 times as long), so rows take no such requests.
constexpr size_t kRowsAroundCachesFromBytes = size_t{8} << 20;

}  // namespace

FillStores FillStoresFor(size_t runBytes, size_t rows) {
  const size_t bytes = runBytes * rows;
  if (rows > 1) return bytes >= kRowsAroundCachesFromBytes ? FillStores::kAroundCaches : FillStores::kThrough;
  if (bytes >= kAroundCachesFromBytes) return FillStores::kAroundCaches;
  if (bytes >= kAheadFromBytes && bytes < kAheadBelowBytes) return FillStores::kAhead;
  return FillStores::kThrough;
}

void Fill4Rows(uint8_t* p, size_t n, size_t rows, size_t rowBytes, uint32_t v, FillStores stores) {
  static const VectorFill vectorFill = ChooseVectorFill();
  if (vectorFill) return vectorFill(p, n, rows, rowBytes, v, stores);
  for (size_t y = 0; y < rows; ++y) Fill4Scalar(p + y * rowBytes, n, v);
}

bool MakeBlendKernel(const RawBitmapData* dst, const RawBitmapData* src, bool withAlpha, BlendKernel* k) {
  if (src->pixelBytes != 4 || dst->pixelBytes != 4 || src->alphaOffset > 3) return false;
  for (int j = 0; j < 3; ++j) {
    k->src[j] = src->componentOffsets[j];
    k->dst[j] = dst->componentOffsets[j];
    if (k->src[j] > 3 || k->dst[j] > 3) return false;
  }
  k->src[3] = src->alphaOffset;
  k->dst[3] = withAlpha ? dst->alphaOffset : kNoComponent;
  if (withAlpha && k->dst[3] > 3) return false;
  k->withAlpha = withAlpha;
  // The destination byte that takes the source alpha in the vector form:
  // the alpha, or the byte that no colour uses.
  uint8_t fourth = withAlpha ? k->dst[3] : static_cast<uint8_t>(6 - k->dst[0] - k->dst[1] - k->dst[2]);
  bool seen[4] = {};
  for (uint8_t o : {k->dst[0], k->dst[1], k->dst[2], fourth}) {
    if (o > 3 || seen[o]) return false;
    seen[o] = true;
  }
  k->fourthShift = static_cast<uint8_t>(8 * fourth);
  std::memset(k->write, 0, 16);
  for (int p = 0; p < 4; ++p) {
    for (int j = 0; j < 4; ++j) {
      const uint8_t at = j < 3 ? k->dst[j] : fourth;
      k->toDst[4 * p + at] = static_cast<uint8_t>(4 * p + k->src[j]);
      k->alphaEach[4 * p + j] = static_cast<uint8_t>(4 * p + fourth);
      if (j < 3 || withAlpha) k->write[4 * p + at] = 0xFF;
    }
  }
  return true;
}

void BlendRowScalar(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n) {
  for (size_t i = 0; i < n; ++i, dp += 4, sp += 4) {
    const unsigned a = sp[k.src[3]];
    if (a != 0) {
      for (int j = 0; j < 3; ++j) dp[k.dst[j]] = Blend8(dp[k.dst[j]], sp[k.src[j]], a);
    }
    if (k.withAlpha) dp[k.dst[3]] = CombineAlpha8(a, dp[k.dst[3]]);
  }
}

void BlendRow(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n) {
  size_t done = HasAvx2Kernels() ? BlendRowAvx2(k, dp, sp, n) : 0;
  BlendRowScalar(k, dp + 4 * done, sp + 4 * done, n - done);
}

bool MakeConvertKernel(const RawBitmapData* src, const RawBitmapData* dst, bool toGray, bool multiply,
                       ConvertKernel* k) {
  auto eightBitGrayOrRGB = [](const RawBitmapData* r) {
    return r->depth == 8 && !r->isFloat && (r->colorSpace == kColorSpaceGray || r->colorSpace == kColorSpaceRGB) &&
           r->pixelBytes >= 1 && r->pixelBytes <= 4;
  };
  if (!eightBitGrayOrRGB(src) || !eightBitGrayOrRGB(dst)) return false;
  k->srcBytes = static_cast<uint8_t>(src->pixelBytes);
  k->dstBytes = static_cast<uint8_t>(dst->pixelBytes);
  k->toGray = toGray;
  k->multiply = multiply;
  const bool gray = src->colorSpace == kColorSpaceGray;
  for (int j = 0; j < 3; ++j) k->srcOffsets[j] = src->componentOffsets[gray ? 0 : j];
  k->srcOffsets[3] = src->hasAlpha ? src->alphaOffset : kNoComponent;
  std::memset(k->dstOffsets, kNoComponent, 4);
  for (int j = 0; j < dst->channels; ++j) k->dstOffsets[j] = dst->componentOffsets[j];
  for (int p = 0; p < 4; ++p) {
    for (int j = 0; j < 4; ++j) {
      bool has = k->srcOffsets[j] != kNoComponent;
      k->gather[4 * p + j] = has ? static_cast<uint8_t>(p * k->srcBytes + k->srcOffsets[j]) : 0x80;
      k->fill[4 * p + j] = has ? 0 : 0xFF;
      k->scatter[4 * p + j] = 0x80;
    }
  }
  for (int p = 0; p < 4; ++p) {
    for (int j = 0; j < 4; ++j) {
      if (k->dstOffsets[j] != kNoComponent) {
        // A gray target's alpha is its second component, kept in lane 1.
        k->scatter[p * k->dstBytes + k->dstOffsets[j]] = static_cast<uint8_t>(4 * p + j);
      }
    }
  }
  return true;
}

void ConvertRowScalar(const ConvertKernel& k, const uint8_t* sp, uint8_t* dp, size_t n) {
  for (size_t i = 0; i < n; ++i, sp += k.srcBytes, dp += k.dstBytes) {
    unsigned c[4];
    for (int j = 0; j < 4; ++j) c[j] = k.srcOffsets[j] == kNoComponent ? 255 : sp[k.srcOffsets[j]];
    unsigned out[4];
    if (k.toGray) {
      out[0] = (c[0] + c[1] + c[2]) / 3;
      out[1] = c[3];
    } else {
      for (int j = 0; j < 4; ++j) out[j] = c[j];
    }
    if (k.multiply) {
      for (int j = 0; j < (k.toGray ? 1 : 3); ++j) out[j] = (c[3] + 1) * out[j] >> 8;
    }
    for (int j = 0; j < 4; ++j) {
      if (k.dstOffsets[j] != kNoComponent) dp[k.dstOffsets[j]] = static_cast<uint8_t>(out[j]);
    }
  }
}

void ConvertRow(const ConvertKernel& k, const uint8_t* sp, uint8_t* dp, size_t n) {
  size_t done = HasAvx2Kernels() ? ConvertRowAvx2(k, sp, dp, n) : 0;
  ConvertRowScalar(k, sp + done * k.srcBytes, dp + done * k.dstBytes, n - done);
}
