// Drawing through the host against reference models written from the
// definitions: clipping, fills, both line algorithms, DrawBitmap and the row
// compositors. Single-precision steps are computed in C++ float, one
// operation at a time (this file is built without contraction).
#include <cmath>
#include <map>
#include <set>

#include "BitmapSupport.h"

namespace vttest {
namespace {

// ---- Clipping and fills ----

TEST_F(RawBitmapTest, FillRectClipTable) {
  // Rows with a right or bottom of -1 expect no pixels. {-3, 2, 4, 1} spans columns -3 to 0, so
  // one pixel remains. The INT64 rows have corners whose sum leaves the Integer range or stops
  // just short of zero: INT64_MIN + INT64_MAX is -1, which ends before the first column.
  struct Case {
    int64_t x, y, w, h;
    int64_t left, top, right, bottom;  // filled pixels, inclusive; right < left: none
  } cases[] = {
      {0, 0, 2, 2, 0, 0, 1, 1},
      {-5, -5, 10, 10, 0, 0, 4, 4},
      {20, 0, 5, 5, 0, 0, -1, -1},
      {0, 0, 0, 5, 0, 0, -1, -1},
      {0, 0, 5, 0, 0, 0, -1, -1},
      {3, 4, -2, 5, 0, 0, -1, -1},
      {8, 8, 100, 100, 8, 8, 9, 9},
      {-3, 2, 4, 1, 0, 2, 0, 2},
      {9, 9, 1, 1, 9, 9, 9, 9},
      {10, 0, 1, 1, 0, 0, -1, -1},
      {0, -1, 10, 1, 0, 0, -1, -1},
      {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, 0, 0, -1, -1},
      {-1, -1, INT64_MAX, INT64_MAX, 0, 0, 9, 9},
      {INT64_MAX, 0, INT64_MAX, 1, 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    Object bm = New(0, 10, 10);
    // A gray bitmap takes the red byte of the color, here 0xFF, so filled pixels stand out from
    // the initial zeros.
    bm.call(kFillRect, c.x, c.y, c.w, c.h, uint32_t{0x00FF0000});
    // Format 1 stores gray and then alpha, so the alpha fill may change just the odd bytes; the
    // gray bytes must remain 0.
    Object alpha = New(1, 10, 10);
    alpha.call(kFillRectAlpha, c.x, c.y, c.w, c.h, uint8_t{0x77});
    std::string expected(100, '\0'), expectedAlpha(200, '\0');
    // The bounds are inclusive, so a right or bottom of -1 makes the loops run zero times and
    // leaves the expectation blank.
    for (int64_t y = c.top; y <= c.bottom; ++y) {
      for (int64_t x = c.left; x <= c.right; ++x) {
        expected[static_cast<size_t>(y * 10 + x)] = '\xFF';
        expectedAlpha[static_cast<size_t>(2 * (y * 10 + x) + 1)] = '\x77';
      }
    }
    EXPECT_EQ(Bytes(bm), expected);
    EXPECT_EQ(Bytes(alpha), expectedAlpha);
  }
}

// Each format's fill writes the bytes Pixel assignment would (16-bit: each
// byte of the Color times 257) and leaves unused bytes alone.
TEST_F(RawBitmapTest, FillRectBytesPerFormat) {
  // The top byte of a Color is transparency, so alpha is 255 - 0x40 = 191.
  const uint32_t color = 0x40C08020;  // alpha 191
  for (const FormatSpec& f : Formats()) {
    SCOPED_TRACE(f.name);
    // Three bytes of padding end each row. They start as 0x5A like everything else, so a fill that
    // runs past the last pixel of a row shows up.
    const int64_t w = 5, h = 3, rowBytes = w * f.pixelBytes + 3;
    Object bm = New(f.value, w, h, rowBytes);
    std::string before(static_cast<size_t>(h * rowBytes), '\x5A');
    SetBytes(bm, before);
    // Clipping cuts this to columns 1 to 4 and rows 1 to 2. The alpha fill then touches pixel (0,
    // 0) alone, which the first fill leaves out, so neither call can hide an error of the other.
    bm.call(kFillRect, int64_t{1}, int64_t{1}, int64_t{10}, int64_t{10}, color);
    bm.call(kFillRectAlpha, int64_t{0}, int64_t{0}, int64_t{1}, int64_t{1}, uint8_t{0x11});
    // The pattern starts as the background byte and is then overwritten per component, so any byte
    // left alone here is one the fill must also leave alone.
    std::string px(static_cast<size_t>(f.pixelBytes), '\x5A');
    const uint8_t rr = 0xC0, gg = 0x80, bb = 0x20, tt = 0x40, aa = 191;
    // Multiplying a byte by 257 repeats it, 0xC0 becoming 0xC0C0, so both bytes are equal and byte
    // order does not matter.
    auto put16 = [&](uint8_t off, uint8_t v) { px[off] = static_cast<char>(v), px[off + 1] = static_cast<char>(v); };
    bool fills = true;
    if (f.depth == 8 && f.space != 2) {
      px[f.colour[0]] = static_cast<char>(rr);
      if (f.space == 1) px[f.colour[1]] = static_cast<char>(gg), px[f.colour[2]] = static_cast<char>(bb);
      if (HasAlpha(f)) px[f.alpha] = static_cast<char>(aa);
    } else if (f.depth == 8) {  // CMYK: the bytes taken raw, alpha untouched
      // For CMYK the four bytes of the Color go straight to the four inks, with the top byte as
      // key and no inversion.
      px[f.colour[0]] = static_cast<char>(rr), px[f.colour[1]] = static_cast<char>(gg);
      px[f.colour[2]] = static_cast<char>(bb), px[f.key] = static_cast<char>(tt);
    } else if (f.depth == 16 && f.space != 2) {
      put16(f.colour[0], rr);
      if (f.space == 1) put16(f.colour[1], gg), put16(f.colour[2], bb);
      if (HasAlpha(f)) put16(f.alpha, aa);
    } else {
      fills = false;  // CMYK 16 and float fill nothing
    }
    std::string expected = before;
    for (int64_t y = 1; y < h; ++y) {
      for (int64_t x = 1; x < w; ++x)
        expected.replace(static_cast<size_t>(y * rowBytes + x * f.pixelBytes), px.size(), px);
    }
    // The alpha fill does work on 8-bit CMYK with alpha, although the color fill leaves that alpha
    // byte alone. The 16-bit CMYK format with alpha is the exception and stays unchanged.
    if (HasAlpha(f) && !(f.depth == 16 && f.space == 2)) {
      expected[f.alpha] = '\x11';
      if (f.depth == 16) expected[f.alpha + 1] = '\x11';
    }
    (void)fills;
    EXPECT_EQ(ToHex(Bytes(bm)), ToHex(expected));
  }
}

// FillRect of 4-byte RGBA pixels against the bytes written pixel by pixel,
// on bitmaps over memory of the test's own: rows off 4-byte boundaries (a
// first pixel at an odd address, odd rowBytes), odd widths, clipped
// rectangles, whole rows without padding (one run), rectangles of 6 MiB
// and of 32 MiB and more (sizes where the fill changes its stores), and
// narrow rectangles of many rows, below and from 8 MiB of rows (where rows
// take stores around the caches), whose rows start at every place in a line.
TEST_F(RawBitmapTest, FillRectFourBytePixelsTable) {
  struct Case {
    int64_t format, width, height, rowBytes;  // rowBytes 0: tight
    size_t offset;                            // of the first pixel past a 64-byte boundary
    int64_t x, y, w, h;
  } cases[] = {
      {5, 37, 5, 0, 0, 0, 0, 37, 5},
      {7, 37, 5, 0, 1, 0, 0, 37, 5},
      {8, 33, 4, 33 * 4 + 3, 3, 1, 1, 31, 3},
      {6, 100, 3, 0, 2, -5, -1, 50, 10},
      {5, 100, 3, 0, 0, 60, 1, 100, 1},
      {7, 17, 9, 80, 0, 1, 0, 15, 9},
      {8, 40, 3, 40 * 4 + 8, 0, 0, 0, 40, 3},
      {5, 1, 7, 0, 0, 0, 0, 1, 7},
      {8, 300, 4, 1203, 5, 3, 0, 297, 4},
      {7, 1500, 1000, 0, 0, 0, 0, 1500, 1000},
      {5, 3000, 2800, 0, 1, 0, 0, 3000, 2800},
      {7, 3000, 2800, 3000 * 4 + 4, 0, 1, 1, 2999, 2799},
      {5, 1024, 2048, 0, 0, 0, 0, 64, 2048},
      {6, 1024, 2048, 0, 0, 1, 5, 63, 2000},
      {5, 70, 32768, 70 * 4 + 12, 0, 3, 0, 64, 32768},
      {7, 40, 131072, 164, 1, 3, 0, 16, 131072},
      {8, 300, 28000, 1203, 5, 3, 2, 250, 27990},
      {6, 80, 40000, 0, 0, -3, -2, 60, 50000},
  };
  const uint32_t color = 0x40C08020;  // alpha 191
  for (const Case& c : cases) {
    const FormatSpec& f = Spec(c.format);
    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " rowBytes " +
                 std::to_string(c.rowBytes) + " offset " + std::to_string(c.offset) + ", rect " + std::to_string(c.x) +
                 "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    // New receives the 0 unchanged and picks its own tight row length; here it is spelled out as 4
    // * width to locate the expected pixels.
    const int64_t rowBytes = c.rowBytes ? c.rowBytes : 4 * c.width;
    const size_t size = static_cast<size_t>(rowBytes * c.height) + 64;
    // The buffer is larger than the bitmap on purpose: the spare bytes hold the start offset and
    // leave a border of 0x5A after the last row, where stray writes become visible. It is declared
    // before bm and so outlives it.
    std::string memory(size + 128, '\x5A');
    // The distance to the next 64-byte boundary, plus the wanted offset. An address that is 10
    // past a boundary gives 54; the outer % 64 turns an aligned address into 0 and not 64.
    const size_t first = (64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64 + c.offset;
    Object bm = New(c.format, c.width, c.height, c.rowBytes, host->memoryBlockOfUnknownSize(&memory[first]));
    std::string expected = memory;
    bm.call(kFillRect, c.x, c.y, c.w, c.h, color);
    const char px[4] = {static_cast<char>(0xC0), static_cast<char>(0x80), static_cast<char>(0x20),
                        static_cast<char>(191)};
    // These loops clip independently of the code under test. The table's values are small, so the
    // sums cannot overflow as they could in FillRectClipTable.
    for (int64_t y = std::max<int64_t>(c.y, 0); y < std::min(c.y + c.h, c.height); ++y) {
      for (int64_t x = std::max<int64_t>(c.x, 0); x < std::min(c.x + c.w, c.width); ++x) {
        char* p = &expected[first + static_cast<size_t>(y * rowBytes + 4 * x)];
        for (int k = 0; k < 3; ++k) p[f.colour[k]] = px[k];
        p[f.alpha] = px[3];
      }
    }
    // A scan for the first difference covers the border bytes as well, and keeps a failure to one
    // line where comparing the strings directly could print megabytes.
    size_t at = 0;
    while (at < memory.size() && memory[at] == expected[at]) ++at;
    EXPECT_EQ(at, memory.size()) << "first difference at byte " << at - first << " of the bitmap";
  }
}

// ---- Lines ----

// The two line algorithms exactly as published, stepping through every
// point, on a map of RGB colours.
using Canvas = std::map<std::pair<int64_t, int64_t>, uint32_t>;

// dy is kept negative, so err = dx + dy balances both axes in one number. From (0,0) to (3,1), err
// starts at 2; the tests step x, then x and y together, then x, giving (0,0), (1,0), (2,1), (3,1).
void ReferenceLine(Canvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color, int64_t w, int64_t h) {
  int64_t dx = std::llabs(x2 - x1), sx = x1 < x2 ? 1 : -1, dy = -std::llabs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int64_t err = dx + dy, x = x1, y = y1;
  for (;;) {
    // Clipping applies to plotting alone. The walk still visits the points outside, so the pixels
    // inside are those of the unclipped line.
    if (x >= 0 && y >= 0 && x < w && y < h) c[{x, y}] = color & 0xFFFFFF;
    // Both tests below must use the error from before either step, so it is saved once; reading
    // err again after the x step would change which diagonals are taken.
    int64_t e2 = 2 * err;
    if (e2 >= dy) {
      // The loop ends when an axis that is due to step has already reached its end. The end point
      // is plotted by then, and a line of a single point stops here on the first pass.
      if (x == x2) break;
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      if (y == y2) break;
      err += dx;
      y += sy;
    }
  }
}

// weight is the share of the old colour: 0 draws the line colour and 255 keeps the old one. Even
// weight 0 loses a little, as 255 * 255 >> 8 is 254, which is why white comes out as 0xFEFEFE.
void ReferenceBlend(Canvas& c, int64_t x, int64_t y, int64_t weight, uint32_t color, int64_t w, int64_t h) {
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  unsigned wt = static_cast<unsigned>(weight) & 0xFF;
  // A pixel missing from the map counts as black. One that is blended twice mixes with its first
  // result, so the order of the calls in ReferenceLineAA matters.
  uint32_t old = c.count({x, y}) ? c[{x, y}] : 0, mixed = 0;
  for (int s = 0; s < 32; s += 8) {
    // The weights add up to 255, so the sum is at most 65025 and each channel fits its own byte
    // after the shift, without spilling into the next.
    mixed |= ((((color >> s) & 0xFF) * (255 - wt) + ((old >> s) & 0xFF) * wt) >> 8) << s;
  }
  c[{x, y}] = mixed & 0xFFFFFF;
}

void ReferenceLineAA(Canvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color, int64_t w, int64_t h) {
  int64_t dx = std::llabs(x2 - x1), sx = x1 < x2 ? 1 : -1, dy = std::llabs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  int64_t err = dx - dy, x = x1, y = y1;
  // The line's length cut to an integer, computed in float so the rounding is fixed; it scales
  // distances to weights. A single point has length 0, and the 1 avoids dividing by it.
  int64_t ed = dx + dy == 0 ? 1
                            : static_cast<int64_t>(std::sqrt(static_cast<float>(dx) * static_cast<float>(dx) +
                                                             static_cast<float>(dy) * static_cast<float>(dy)));
  for (;;) {
    ReferenceBlend(c, x, y, std::llabs(err - dx + dy) * 255 / ed, color, w, h);
    // The old x and error are kept because the second branch shades the neighbour of the column
    // just drawn, and by then the first branch may have moved x and changed err.
    int64_t e2 = err, xs = x;
    if (2 * e2 >= -dx) {
      if (x == x2) break;
      // The neighbour above or below gets a share just when it is closer than one full length
      // unit; otherwise its weight would reach 255 or more. The mirrored test below does the same
      // for the neighbour beside the line.
      if (e2 + dy < ed) ReferenceBlend(c, x, y + sy, (e2 + dy) * 255 / ed, color, w, h);
      err -= dy;
      x += sx;
    }
    if (2 * e2 <= dy) {
      if (y == y2) break;
      if (dx - e2 < ed) ReferenceBlend(c, xs + sx, y, (dx - e2) * 255 / ed, color, w, h);
      err += dx;
      y += sy;
    }
  }
}

TEST_F(RawBitmapTest, LineExamples) {
  Object bm = New(3, 6, 3);
  bm.call(kDrawLine, int64_t{0}, int64_t{0}, int64_t{3}, int64_t{1}, uint32_t{0x00FFFFFF});
  std::set<std::pair<int64_t, int64_t>> lit;
  for (int64_t y = 0; y < 3; ++y) {
    for (int64_t x = 0; x < 6; ++x) {
      if (Pixel(bm, x, y)) lit.insert({x, y});
    }
  }
  EXPECT_EQ(lit, (std::set<std::pair<int64_t, int64_t>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  Object aa = New(3, 8, 3);
  aa.call(kDrawLineAA, int64_t{1}, int64_t{1}, int64_t{6}, int64_t{1}, uint32_t{0x00FFFFFF});
  // On a horizontal line of length 5 the distance term is 0 for each pixel, so all six get weight
  // 0, and the side tests (5 + 0 < 5) fail, leaving the neighbours black.
  for (int64_t x = 1; x <= 6; ++x) EXPECT_EQ(Pixel(aa, x, 1), 0xFEFEFEu) << x;
  EXPECT_EQ(Pixel(aa, 0, 1), 0u);
  // Formats without pixel access are not changed by either method.
  Object wide = New(20, 4, 4);
  // Format 20 has 6 bytes per pixel, so the 4x4 bitmap is 96 zero bytes before and after.
  wide.call(kDrawLine, int64_t{0}, int64_t{0}, int64_t{3}, int64_t{3}, uint32_t{0x00FFFFFF});
  wide.call(kDrawLineAA, int64_t{0}, int64_t{0}, int64_t{3}, int64_t{2}, uint32_t{0x00FFFFFF});
  EXPECT_EQ(Bytes(wide), std::string(96, '\0'));
}

TEST_F(RawBitmapTest, LinesMatchTheReferenceRasteriser) {
  const int64_t W = 23, H = 17;
  std::mt19937_64 rng(11);
  // The fixed lines cover a single point, both directions, steep and flat slopes, lines that cross
  // the bitmap from outside, and one that misses it.
  std::vector<std::array<int64_t, 4>> lines = {
      {5, 5, 5, 5},   {0, 0, 22, 16},   {22, 16, 0, 0},     {0, 16, 22, 0},    {3, 2, 19, 4},       {3, 2, 5, 15},
      {-4, 8, 30, 9}, {11, -9, 12, 40}, {-30, -30, 40, 40}, {-100, 3, 100, 7}, {10, 8, 10, -20},    {-50, 20, 50, -20},
      {0, 0, 1, 1},   {0, 1, 1, 0},     {20, 3, 4, 3},      {30, 30, 40, 40},  {-1000, 5, 1000, 6}, {2, -700, 9, 900},
  };
  for (int i = 0; i < 300; ++i) {
    // Coordinates centre on 10, inside the bitmap: a span of 30 gives -20 to 40, and 3000 gives
    // -2990 to 3010, where most steps fall outside and clipping dominates. The cast precedes the
    // subtraction so that it can go negative.
    auto r = [&](int64_t span) { return static_cast<int64_t>(rng() % (2 * span + 1)) - span + 10; };
    int64_t span = i < 200 ? 30 : 3000;
    lines.push_back({r(span), r(span), r(span), r(span)});
  }
  for (const auto& l : lines) {
    SCOPED_TRACE(::testing::PrintToString(l));
    for (bool aa : {false, true}) {
      Object bm = New(3, W, H);
      Canvas expected;
      // Draw over a background, so that the blend reads real old colours.
      bm.call(kFillRect, int64_t{0}, int64_t{0}, W, H, uint32_t{0x00304050});
      for (int64_t y = 0; y < H; ++y) {
        for (int64_t x = 0; x < W; ++x) expected[{x, y}] = 0x304050;
      }
      // The top byte is not zero, to show that lines ignore transparency: both references mask it
      // off.
      const uint32_t color = 0x80E0A010;
      if (aa) {
        bm.call(kDrawLineAA, l[0], l[1], l[2], l[3], color);
        ReferenceLineAA(expected, l[0], l[1], l[2], l[3], color, W, H);
      } else {
        bm.call(kDrawLine, l[0], l[1], l[2], l[3], color);
        ReferenceLine(expected, l[0], l[1], l[2], l[3], color, W, H);
      }
      // Reporting stops after three wrong pixels per drawing, so one wrong line does not flood the
      // output.
      int bad = 0;
      for (int64_t y = 0; y < H && bad < 3; ++y) {
        for (int64_t x = 0; x < W && bad < 3; ++x) {
          if (Pixel(bm, x, y) != expected[{x, y}]) {
            ++bad;
            ADD_FAILURE() << (aa ? "AA " : "") << "pixel " << x << "," << y << ": " << std::hex << Pixel(bm, x, y)
                          << " expected " << expected[{x, y}];
          }
        }
      }
    }
  }
}

// End points anywhere in the Integer range: only the steps that can touch
// the bitmap are visited, and the pixels are those of the same line.
TEST_F(RawBitmapTest, FarLinesFinishAndAgreeWithShiftedOnes) {
  Object bm = New(0, 16, 16);
  // The differences of some of these end points do not fit in int64_t, and visiting each step
  // would not finish in practice. For most of them the test asks just that the call returns.
  const int64_t far[][4] = {{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX},
                            {INT64_MAX, 0, INT64_MIN, 15},
                            {-4000000000000, 8, 4000000000000, 8},
                            {7, -9000000000000000000, 8, 9000000000000000000},
                            {INT64_MIN, 3, 5, 3}};
  for (const auto& l : far) {
    bm.call(kDrawLine, l[0], l[1], l[2], l[3], uint32_t{0x00FFFFFF});
    bm.call(kDrawLineAA, l[0], l[1], l[2], l[3], uint32_t{0x00FFFFFF});
  }
  // A horizontal line through row 8 across the whole range lights that row.
  for (int64_t x = 0; x < 16; ++x) EXPECT_NE(Pixel(bm, x, 8), 0u);
  // A long line far outside but crossing at one corner equals its short form.
  Object a = New(3, 16, 16), b = New(3, 16, 16);
  // This line satisfies y = x + 15, so it meets the 16x16 bitmap at (0, 15) alone. The reference
  // walks all two million steps, and the surviving point is set through Pixel on b.
  a.call(kDrawLine, int64_t{-1000000}, int64_t{-999985}, int64_t{1000000}, int64_t{1000015}, uint32_t{0xFFFFFF});
  Canvas expected;
  ReferenceLine(expected, -1000000, -999985, 1000000, 1000015, 0xFFFFFF, 16, 16);
  for (const auto& [p, c] : expected) b.assign(kPixel, p.first, p.second, c);
  EXPECT_EQ(Bytes(a), Bytes(b));
}

// ---- DrawBitmap and the compositors ----

struct Comp {
  // A double holds 8-bit, 16-bit and float values exactly, so one type serves all depths without
  // rounding of its own.
  double v[5];  // logical components at the bitmap's own depth (floats as they are)
};

Comp ReadComp(const FormatSpec& f, const uint8_t* p) {
  Comp c{};
  for (int k = 0; k < f.channels; ++k) {
    const uint8_t* q = p + f.components[k];
    if (f.depth == 8) c.v[k] = *q;
    if (f.depth == 16) c.v[k] = q[0] | q[1] << 8;
    if (f.depth == 32) {
      float x;
      std::memcpy(&x, q, 4);
      c.v[k] = x;
    }
  }
  return c;
}

// Integer depths go through int64_t and keep the low bits, so a fraction is dropped and not
// rounded.
void Write(const FormatSpec& f, uint8_t* p, int k, double v) {
  uint8_t* q = p + f.components[k];
  if (f.depth == 8) *q = static_cast<uint8_t>(static_cast<int64_t>(v));
  if (f.depth == 16) {
    uint16_t x = static_cast<uint16_t>(static_cast<int64_t>(v));
    std::memcpy(q, &x, 2);
  }
  if (f.depth == 32) {
    float x = static_cast<float>(v);
    std::memcpy(q, &x, 4);
  }
}

// Coverage of two layers, A + B - A * B, in single precision and truncated: 128 over 128 gives
// 191.7, so 191.
uint8_t AlphaOver8(unsigned a, unsigned b) {
  float A = a / 255.0f, B = b / 255.0f;
  return static_cast<uint8_t>((A + B - A * B) * 255.0f);
}
uint8_t Reduce(unsigned v) { return static_cast<uint8_t>(static_cast<float>(v) / 257.0f); }
uint8_t FloatTo8(float f) {
  float v = std::round(f * 255.0f);
  return std::isnan(v) || v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

// One destination pixel after DrawBitmap, by the rules as written.
void ReferenceDrawPixel(const FormatSpec& S, const uint8_t* s, const FormatSpec& D, uint8_t* d) {
  const int sc = ColourCount(S), dc = ColourCount(D);
  Comp sv = ReadComp(S, s), dv = ReadComp(D, d);
  const bool sA = HasAlpha(S), dA = HasAlpha(D);
  // An 8-bit RGB target accepts each depth of gray and RGB source, by first reducing it to 8 bits.
  // All other targets need equal depths and are handled after this block.
  if (D.space == 1 && D.depth == 8 && S.space != 2) {  // the compositor path
    unsigned r, g, b;
    // -1 means the source has no alpha, which differs from alpha 0: the first overwrites the
    // target, the second leaves its colours alone. Float sources keep -1 and so draw as opaque.
    int a = -1;  // 8-bit alpha of sources with alpha
    if (S.depth == 32) {
      r = FloatTo8(static_cast<float>(sv.v[0])), g = FloatTo8(static_cast<float>(sv.v[1]));
      b = FloatTo8(static_cast<float>(sv.v[2]));
    } else if (S.depth == 16) {
      r = Reduce(static_cast<unsigned>(sv.v[0]));
      g = sc == 1 ? r : Reduce(static_cast<unsigned>(sv.v[1]));
      b = sc == 1 ? r : Reduce(static_cast<unsigned>(sv.v[2]));
      if (sA) a = Reduce(static_cast<unsigned>(sv.v[sc]));
    } else {
      r = static_cast<unsigned>(sv.v[0]);
      g = sc == 1 ? r : static_cast<unsigned>(sv.v[1]);
      b = sc == 1 ? r : static_cast<unsigned>(sv.v[2]);
      if (sA) a = static_cast<int>(sv.v[sc]);
    }
    unsigned src[3] = {r, g, b};
    if (a < 0) {
      for (int k = 0; k < 3; ++k) Write(D, d, k, src[k]);
      if (dA) Write(D, d, 3, 255);
      return;
    }
    // With alpha 0 the colours are skipped, but the target's alpha is still recomputed below
    // through AlphaOver8.
    if (a != 0) {
      for (int k = 0; k < 3; ++k) {
        unsigned old = static_cast<unsigned>(dv.v[k]);
        double nv;
        // For this source the colour is not cut to 8 bits first: 384 / 257 enters the blend as
        // about 1.494, where Reduce would give 1. The precision of each step is part of the
        // expected result.
        if (S.depth == 16 && sc == 3) {  // RRGGBBAA: (s / 257) * a + d * (255 - a) in single, / 255 in double
          float sum = static_cast<float>(sv.v[k]) / 257.0f * static_cast<float>(a) +
                      static_cast<float>(old * (255 - static_cast<unsigned>(a)));
          nv = std::trunc(static_cast<double>(sum) / 255.0);
        } else {
          // Blended in double and truncated: alpha 128 with 200 over 100 gives (127 * 100 + 200 *
          // 128) / 255 = 150.2, so 150.
          nv = std::trunc(((255.0 - a) * old + src[k] * static_cast<double>(a)) / 255.0);
        }
        Write(D, d, k, nv);
      }
    }
    if (dA) Write(D, d, 3, AlphaOver8(static_cast<unsigned>(a), static_cast<unsigned>(dv.v[3])));
    return;
  }
  if (S.depth != D.depth) return;
  bool luma = false;
  std::vector<double> list;
  // list ends up with one value for each target colour. Equal spaces copy, gray spreads to three,
  // RGB to gray uses luma, and other pairs leave the target as it was.
  if (S.space == D.space) {
    for (int k = 0; k < dc; ++k) list.push_back(sv.v[k]);
  } else if (D.space == 1 && S.space == 0) {
    list = {sv.v[0], sv.v[0], sv.v[0]};
  } else if (D.space == 0 && S.space == 1) {
    luma = true;
  } else {
    return;
  }
  if (luma) {
    // Here gray is a weighted sum, not the average Convert takes: 200, 100, 50 give 117.6 and not
    // 116.7. It is truncated before any blending, so the blend starts from a whole number.
    double l = sv.v[1] * 0.7154 + sv.v[0] * 0.2125 + sv.v[2] * 0.0721;
    if (S.depth == 8) l = static_cast<uint8_t>(static_cast<int64_t>(l));
    if (S.depth == 16) l = static_cast<uint16_t>(static_cast<int64_t>(l));
    list = {l};
  }
  if (!sA) {
    for (int k = 0; k < dc; ++k) Write(D, d, k, list[k]);
    if (dA) Write(D, d, dc, D.depth == 8 ? 255 : 65535);
    return;
  }
  unsigned a = static_cast<unsigned>(sv.v[sc]);
  if (a != 0) {
    for (int k = 0; k < dc; ++k) {
      double old = dv.v[k];
      // The two depths use different arithmetic: 8-bit blends in double, 16-bit in float with one
      // rounding per operation. Using one formula for both could shift results by one.
      if (D.depth == 8) {
        Write(D, d, k, std::trunc(((255.0 - a) * old + list[k] * a) / 255.0));
      } else {
        float v = (static_cast<float>(65535 - a) * static_cast<float>(old) +
                   static_cast<float>(a) * static_cast<float>(list[k])) /
                  65535.0f;
        Write(D, d, k, std::trunc(v));
      }
    }
  }
  if (dA) {
    unsigned b = static_cast<unsigned>(dv.v[dc]);
    if (D.depth == 8) {
      Write(D, d, dc, AlphaOver8(a, b));
    } else {
      float A = a / 65535.0f, B = b / 65535.0f;
      Write(D, d, dc, std::trunc((A + B - A * B) * 65535.0f));
    }
  }
}

// Bytes with the values that matter for blends: 0, 255 and neighbours of
// the rounding edges, and floats around the clamp points.
std::string TestPixels(const FormatSpec& f, size_t count, std::mt19937_64& rng) {
  std::string out;
  static const float kFloats[] = {0.0f, 0.5f, 1.0f, -0.1f, 1.2f, 0.998f, 1e10f, -1e10f, 0.00196f, 0.00197f};
  for (size_t i = 0; i < count; ++i) {
    std::string px(static_cast<size_t>(f.pixelBytes), '\0');
    for (int k = 0; k < f.pixelBytes; ++k) {
      unsigned pick = rng() % 8;
      px[k] = static_cast<char>(pick == 0 ? 0 : pick == 1 ? 255 : rng());
    }
    if (f.depth == 32) {
      for (int k = 0; k < 3; ++k) {
        // Two of three floats come from the list, which straddles the rounding and clamping points
        // of FloatTo8; the rest lie from 0 up to 1.999.
        float v = rng() % 3 ? kFloats[rng() % std::size(kFloats)] : static_cast<float>(rng() % 2000) / 1000.0f;
        std::memcpy(&px[static_cast<size_t>(4 * k)], &v, 4);
      }
    }
    out += px;
  }
  return out;
}

TEST_F(RawBitmapTest, DrawBitmapMatchesTheReferenceForEveryPair) {
  std::mt19937_64 rng(3);
  const int64_t W = 13, H = 3;
  for (const FormatSpec& S : Formats()) {
    for (const FormatSpec& D : Formats()) {
      SCOPED_TRACE(std::string(S.name) + " onto " + D.name);
      std::string sBytes = TestPixels(S, W * H, rng), dBytes = TestPixels(D, W * H, rng);
      Object src = WithBytes(S.value, W, H, sBytes), dst = WithBytes(D.value, W, H, dBytes);
      // Source and target have the same size and are drawn at the origin, so pixel i meets pixel i
      // and the model needs no placement logic. Placement has its own table below.
      dst.call(kDrawBitmap, src, int64_t{0}, int64_t{0});
      std::string expected = dBytes;
      for (size_t i = 0; i < static_cast<size_t>(W * H); ++i) {
        ReferenceDrawPixel(S, reinterpret_cast<const uint8_t*>(sBytes.data()) + i * S.pixelBytes, D,
                           reinterpret_cast<uint8_t*>(expected.data()) + i * D.pixelBytes);
      }
      EXPECT_EQ(ToHex(Bytes(dst)), ToHex(expected));
    }
  }
}

TEST_F(RawBitmapTest, DrawBitmapExamplesAndPlacement) {
  // Gray onto RGB; RGB onto gray by luma (which does not keep every gray).
  Object g = WithBytes(0, 1, 1, "\x64");
  Object rgb = New(3, 1, 1);
  rgb.call(kDrawBitmap, g, int64_t{0}, int64_t{0});
  EXPECT_EQ(Bytes(rgb), "\x64\x64\x64");
  Object gray = New(0, 2, 1);
  gray.call(kDrawBitmap, WithBytes(3, 2, 1, std::string("\xC8\x64\x32\x2B\x2B\x2B", 6)), int64_t{0}, int64_t{0});
  EXPECT_EQ(ToHex(Bytes(gray)), ToHex(std::string("\x75\x2A", 2)));  // 117; 43 gives 42
  // Nothing for CMYK onto RGB, 16-bit onto float, or a nil source.
  Object cmykOnto = WithBytes(3, 1, 1, "\x01\x02\x03");
  cmykOnto.call(kDrawBitmap, WithBytes(13, 1, 1, "\xFF\xFF\xFF\xFF"), int64_t{0}, int64_t{0});
  cmykOnto.call(kDrawBitmap, Object(), int64_t{0}, int64_t{0});
  EXPECT_EQ(Bytes(cmykOnto), "\x01\x02\x03");
  Object f = New(30, 1, 1);
  f.call(kDrawBitmap, WithBytes(20, 1, 1, "\xFF\xFF\xFF\xFF\xFF\xFF"), int64_t{0}, int64_t{0});
  EXPECT_EQ(Bytes(f), std::string(12, '\0'));

  // Placement: x = -3 draws from the fourth column; offsets past the edges.
  std::string row;
  // The source pixels are 10, 20 and so on to 80, so each expected byte names its source column:
  // 0x28 is 40, the fourth.
  for (int i = 0; i < 8; ++i) row += static_cast<char>(10 * (i + 1));
  Object src = WithBytes(0, 8, 1, row);
  // At x = -3 the source covers columns -3 to 4, so five pixels land and the sixth column stays 0.
  // At x = 6 or -8 it just misses. The INT64 rows must draw nothing, even where the offset plus
  // the width would overflow.
  struct Case {
    int64_t x, y;
    std::string expected;  // a 6x2 gray bitmap
  } cases[] = {
      {-3, 0, std::string("\x28\x32\x3C\x46\x50\x00", 6) + std::string(6, '\0')},
      {2, 1, std::string(6, '\0') + std::string("\x00\x00\x0A\x14\x1E\x28", 6)},
      {6, 0, std::string(12, '\0')},
      {-8, 0, std::string(12, '\0')},
      {0, 2, std::string(12, '\0')},
      {0, -1, std::string(12, '\0')},
      {INT64_MIN, INT64_MIN, std::string(12, '\0')},
      {INT64_MAX, 0, std::string(12, '\0')},
  };
  for (const Case& c : cases) {
    Object d = New(0, 6, 2);
    d.call(kDrawBitmap, src, c.x, c.y);
    EXPECT_EQ(ToHex(Bytes(d)), ToHex(c.expected)) << c.x << "," << c.y;
  }
}

// A bitmap drawn onto itself is drawn as it was before the call.
TEST_F(RawBitmapTest, DrawBitmapOntoItself) {
  // The three formats take different routes in the model: a plain copy, the 8-bit compositor and
  // the 16-bit blend.
  for (int64_t format : {0, 5, 21}) {
    std::mt19937_64 rng(9);
    const FormatSpec& f = Spec(format);
    const int64_t W = 20, H = 6;
    std::string bytes = TestPixels(f, W * H, rng);
    Object bm = WithBytes(format, W, H, bytes);
    Object copy = WithBytes(format, W, H, bytes);
    // The target lies three columns right and one row down, so it overlaps pixels still to be
    // read. A forward pass without a copy would read pixels it had already changed; drawing from
    // the separate copy below shows the right result.
    bm.call(kDrawBitmap, bm, int64_t{3}, int64_t{1});
    Object expected = WithBytes(format, W, H, bytes);
    expected.call(kDrawBitmap, copy, int64_t{3}, int64_t{1});
    EXPECT_EQ(ToHex(Bytes(bm)), ToHex(Bytes(expected))) << f.name;
  }
}

}  // namespace
}  // namespace vttest
