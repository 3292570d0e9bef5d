// The vector forms of the pixel kernels against their scalar forms, on the
// kernels themselves: every (alpha, destination, source) byte triple of the
// compositor, every layout pair of Convert, and the fill. On a processor
// without AVX2 and FMA the dispatching entries must give the scalar forms'
// bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PixelKernels.h"
#include "VectorPaths.h"

namespace {

RawBitmapData Layout(uint8_t space, int channels, int pixelBytes, std::vector<uint8_t> offsets, uint8_t alpha) {
  RawBitmapData r{};
  r.colorSpace = space;
  r.channels = channels;
  r.pixelBytes = pixelBytes;
  r.depth = 8;
  for (size_t i = 0; i < offsets.size(); ++i) r.componentOffsets[i] = offsets[i];
  r.alphaOffset = alpha;
  r.hasAlpha = alpha != kNoComponent;
  return r;
}

// The 8-bit gray and RGB layouts of the formats.
std::vector<RawBitmapData> Layouts() {
  const uint8_t N = kNoComponent;
  return {
      Layout(0, 1, 1, {0}, N),          Layout(0, 2, 2, {0, 1}, 1),       Layout(0, 2, 2, {1, 0}, 0),
      Layout(1, 3, 3, {0, 1, 2}, N),    Layout(1, 3, 3, {2, 1, 0}, N),    Layout(1, 4, 4, {0, 1, 2, 3}, 3),
      Layout(1, 4, 4, {1, 2, 3, 0}, 0), Layout(1, 4, 4, {2, 1, 0, 3}, 3), Layout(1, 4, 4, {3, 2, 1, 0}, 0),
      Layout(1, 3, 4, {0, 1, 2, 3}, N), Layout(1, 3, 4, {1, 2, 3, 0}, N), Layout(1, 3, 4, {2, 1, 0, 3}, N),
      Layout(1, 3, 4, {3, 2, 1, 0}, N),
  };
}

std::string Noise(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class KernelTest : public ::testing::Test {
 protected:
  // A row blended as this processor blends it: by the AVX2 form, which must
  // take every whole block of 8 pixels, and the scalar form after it; or,
  // without AVX2, through BlendRow.
  void Blend(const BlendKernel& k, uint8_t* dp, const uint8_t* sp, size_t n) {
    if (!vector_) return BlendRow(k, dp, sp, n);
    const size_t done = BlendRowAvx2(k, dp, sp, n);
    EXPECT_EQ(done, n / 8 * 8);
    BlendRowScalar(k, dp + 4 * done, sp + 4 * done, n - done);
  }

  const bool vector_ = vttest::HasVectorPath(HasAvx2Kernels(), "AVX2 and FMA");
};

TEST_F(KernelTest, BlendEveryByteTripleBothWays) {
  std::vector<RawBitmapData> layouts = Layouts();
  const RawBitmapData& rgba = layouts[5];
  const RawBitmapData& argb = layouts[6];
  const RawBitmapData& xbgr = layouts[12];
  struct Pair {
    const RawBitmapData *dst, *src;
    bool alpha;
  } pairs[] = {{&rgba, &rgba, true}, {&argb, &layouts[7], true}, {&xbgr, &rgba, false}, {&rgba, &layouts[8], false}};
  std::mt19937_64 rng(1);
  for (const Pair& p : pairs) {
    BlendKernel k;
    ASSERT_TRUE(MakeBlendKernel(p.dst, p.src, p.alpha, &k));
    // All 2^24 (alpha, destination, source) values, with random other bytes.
    const size_t n = size_t{1} << 24;
    std::vector<uint8_t> src(4 * n), dst(4 * n);
    for (size_t i = 0; i < n; ++i) {
      uint64_t r = rng();
      for (int b = 0; b < 4; ++b)
        src[4 * i + b] = static_cast<uint8_t>(r >> (8 * b)), dst[4 * i + b] = static_cast<uint8_t>(r >> (32 + 8 * b));
      src[4 * i + k.src[3]] = static_cast<uint8_t>(i >> 16);
      src[4 * i + k.src[0]] = static_cast<uint8_t>(i >> 8);
      dst[4 * i + k.dst[0]] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> scalar = dst, vector = dst;
    BlendRowScalar(k, scalar.data(), src.data(), n);
    Blend(k, vector.data(), src.data(), n);
    EXPECT_TRUE(scalar == vector) << "layout pair " << (&p - pairs);
  }
}

// Rows of every length around the vector form's blocks of 8 and 16 pixels:
// the whole row blended as the scalar form does, nothing past its end.
TEST_F(KernelTest, BlendRowsOfEveryLengthStayInside) {
  std::vector<RawBitmapData> layouts = Layouts();
  BlendKernel k;
  ASSERT_TRUE(MakeBlendKernel(&layouts[5], &layouts[6], true, &k));
  std::mt19937_64 rng(5);
  std::vector<size_t> lengths{1003};
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : lengths) {
    const std::string src = Noise(rng, 4 * n + 64), dst = Noise(rng, 4 * n + 64);
    std::string scalar = dst, vector = dst;
    BlendRowScalar(k, reinterpret_cast<uint8_t*>(scalar.data()), reinterpret_cast<const uint8_t*>(src.data()), n);
    BlendRow(k, reinterpret_cast<uint8_t*>(vector.data()), reinterpret_cast<const uint8_t*>(src.data()), n);
    EXPECT_EQ(scalar, vector) << n << " pixels";
    EXPECT_EQ(scalar.substr(4 * n), dst.substr(4 * n)) << n << " pixels";
    std::string own = dst;
    Blend(k, reinterpret_cast<uint8_t*>(own.data()), reinterpret_cast<const uint8_t*>(src.data()), n);
    EXPECT_EQ(own, scalar) << n << " pixels";
  }
}

// The combined alpha of every (source alpha, destination alpha) pair, with
// the destination's alpha in each of the four bytes (the last two only
// occur in row layouts that other plug-ins describe).
TEST_F(KernelTest, BlendEveryAlphaPairAtEveryAlphaByte) {
  std::vector<RawBitmapData> layouts = Layouts();
  const RawBitmapData& argb = layouts[6];
  struct Pair {
    RawBitmapData dst;
    const RawBitmapData* src;
  } pairs[] = {{layouts[5], &argb},
               {layouts[8], &layouts[7]},
               {Layout(1, 4, 4, {3, 0, 2}, 1), &argb},
               {Layout(1, 4, 4, {1, 3, 0}, 2), &layouts[5]}};
  std::mt19937_64 rng(3);
  for (const Pair& p : pairs) {
    BlendKernel k;
    ASSERT_TRUE(MakeBlendKernel(&p.dst, p.src, true, &k));
    const size_t n = size_t{1} << 16;
    std::vector<uint8_t> src(4 * n), dst(4 * n);
    for (size_t i = 0; i < n; ++i) {
      uint64_t r = rng();
      std::memcpy(&src[4 * i], &r, 4);
      std::memcpy(&dst[4 * i], reinterpret_cast<char*>(&r) + 4, 4);
      src[4 * i + k.src[3]] = static_cast<uint8_t>(i >> 8);
      dst[4 * i + k.dst[3]] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> scalar = dst, vector = dst;
    BlendRowScalar(k, scalar.data(), src.data(), n);
    Blend(k, vector.data(), src.data(), n);
    EXPECT_TRUE(scalar == vector) << "destination alpha at byte " << int(p.dst.alphaOffset);
  }
  // A destination without alpha for withAlpha, or with offsets that are not
  // distinct, leaves the row to the scalar form.
  BlendKernel k;
  EXPECT_FALSE(MakeBlendKernel(&layouts[9], &argb, true, &k));
  RawBitmapData twice = Layout(1, 4, 4, {0, 0, 2}, 3);
  EXPECT_FALSE(MakeBlendKernel(&twice, &argb, true, &k));
  EXPECT_FALSE(MakeBlendKernel(&twice, &argb, false, &k));
  RawBitmapData alphaOnColour = Layout(1, 4, 4, {0, 1, 2}, 2);
  EXPECT_FALSE(MakeBlendKernel(&alphaOnColour, &argb, true, &k));
}

TEST_F(KernelTest, ConvertEveryLayoutPair) {
  std::mt19937_64 rng(2);
  std::vector<RawBitmapData> layouts = Layouts();
  for (const RawBitmapData& s : layouts) {
    for (const RawBitmapData& t : layouts) {
      for (bool multiply : {false, true}) {
        if (multiply && !(s.hasAlpha && !t.hasAlpha)) continue;
        ConvertKernel k;
        ASSERT_TRUE(MakeConvertKernel(&s, &t, t.colorSpace == kColorSpaceGray, multiply, &k));
        // Row lengths around the vector loop's limits.
        for (size_t n : {0u, 7u, 19u, 20u, 21u, 27u, 28u, 64u, 1003u}) {
          std::string in = Noise(rng, n * static_cast<size_t>(s.pixelBytes));
          std::string a(n * static_cast<size_t>(t.pixelBytes) + 4, '\0'), b = a;
          ConvertRowScalar(k, reinterpret_cast<const uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(&a[0]), n);
          ConvertRow(k, reinterpret_cast<const uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(&b[0]), n);
          ASSERT_EQ(a, b) << s.pixelBytes << "/" << int(s.componentOffsets[0]) << " to " << t.pixelBytes << "/"
                          << int(t.componentOffsets[0]) << " n " << n;
        }
      }
    }
  }
}

// Each fill form against the scalar one with each kind of store: every
// start within a 64-byte line (pixels off 4-byte boundaries included) at
// lengths around the vector forms' blocks, lines and unrolled loops, as one
// row and as three rows apart by a gap that changes with the case (0: no
// gap; others leave the later rows at other places in their lines, and off
// pixel boundaries); nothing is written outside the rows. A vector form the
// processor lacks is left out; the dispatching Fill4Rows always runs.
TEST_F(KernelTest, FillFormsMatchScalarAtEveryStartAndLength) {
  using Form = void (*)(uint8_t*, size_t, size_t, size_t, uint32_t, FillStores);
  struct Case {
    const char* name;
    Form form;
    bool runs;
  } cases[] = {
      {"Fill4Rows", Fill4Rows, true},
      {"AVX2", Fill4RowsAvx2, vector_},
      {"AVX-512", Fill4RowsAvx512, vttest::HasVectorPath(HasAvx512Fill(), "AVX-512F")},
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (size_t n : {127u, 128u, 129u, 255u, 256u, 257u, 1000u, 1024u + 15u, 4097u}) lengths.push_back(n);
  const uint32_t v = 0xA1B2C3D4;
  const size_t kMaxSpan = 64 + 64 + 3 * (4 * 4097 + 66) + 64;
  std::vector<uint8_t> a(kMaxSpan), b(kMaxSpan + 64);
  // The rows start `start` bytes after a 64-byte boundary of b (so that the
  // starts are every place within a line), a line after `line`.
  uint8_t* const line = b.data() + (64 - reinterpret_cast<uintptr_t>(b.data()) % 64) % 64;
  for (const Case& c : cases) {
    if (!c.runs) continue;
    for (FillStores stores : {FillStores::kThrough, FillStores::kAhead, FillStores::kAroundCaches}) {
      for (size_t start = 0; start < 64; ++start) {
        for (size_t n : lengths) {
          for (size_t rows : {1u, 3u}) {
            const size_t gap = rows == 1 ? 0 : (7 * start + n) % 67;
            const size_t rowBytes = 4 * n + gap;
            // The rows and 64 bytes on either side of them.
            const size_t span = 64 + start + rows * rowBytes - gap + 64;
            std::memset(a.data(), 0x11, span);
            std::memset(line, 0x11, span);
            for (size_t y = 0; y < rows; ++y) Fill4Scalar(a.data() + 64 + start + y * rowBytes, n, v);
            c.form(line + 64 + start, n, rows, rowBytes, v, stores);
            ASSERT_EQ(std::memcmp(a.data(), line, span), 0)
                << c.name << ", stores " << int(stores) << ", start " << start << ", length " << n << ", rows " << rows
                << ", gap " << gap;
          }
        }
      }
    }
  }
}

}  // namespace
